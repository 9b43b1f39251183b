/*
 * Queues callbacks with a due time and runs them on whichever thread calls RunPending or RunUntil.
 * Both take one due callback at a time through PopDue under mutex_ and call it after unlocking, so
 * a callback can itself post. Post and Wake rouse a waiting RunUntil.
 */
#include <algorithm>

#include "component/EngineComponent.h"

namespace tessivane {

void TLoopDispatcher::Post(std::function<void()> f, int delay_ms) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(Item{std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(delay_ms, 0)),
                          next_seq_++, std::move(f)});
  }
  cv_.notify_all();
}

// Under mutex_: the earliest due callback (posting order among equal times), if one is due.
bool TLoopDispatcher::PopDue(std::function<void()>& f) {
  if (items_.empty()) return false;
  auto it = std::min_element(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
    return a.due != b.due ? a.due < b.due : a.seq < b.seq;
  });
  if (it->due > std::chrono::steady_clock::now()) return false;
  f = std::move(it->f);
  items_.erase(it);
  return true;
}

int TLoopDispatcher::RunPending() {
  int ran = 0;
  for (;;) {
    std::function<void()> f;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A callback posted without delay by a running one still runs in this call.
      if (!PopDue(f)) return ran;
    }
    f();
    ++ran;
  }
}

bool TLoopDispatcher::RunUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (done()) return true;
    std::function<void()> f;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!PopDue(f)) {
        auto wake = deadline;
        // With 500 ms left and an item due in 200, the wait ends after 200.
        for (const Item& item : items_) wake = std::min(wake, item.due);
        // This last done() runs with mutex_ held, so it must not call Post, Wake or Empty.
        if (std::chrono::steady_clock::now() >= deadline) return done();
        cv_.wait_until(lock, wake);
        continue;
      }
    }
    f();
  }
}

void TLoopDispatcher::Wake() {
  { std::lock_guard<std::mutex> lock(mutex_); }
  cv_.notify_all();
}

bool TLoopDispatcher::Empty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return items_.empty();
}

}  // namespace tessivane
