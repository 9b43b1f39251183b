/*
 * Starts a component's batch and blocks until the event handed out by EndedEvent reports its end,
 * polling for a stop meanwhile.
 */
#include "jobs/BatchWait.h"

#include "component/EngineComponent.h"

namespace tessivane::jobs {

std::function<void()> TBatchWait::EndedEvent() {
  return [this] {
    std::lock_guard lock(mutex_);
    ended_ = true;
    cv_.notify_all();
  };
}

bool TBatchWait::StartAndWait(TEngineComponent& component, int max_running, const std::function<bool()>& stop_asked,
                              const std::function<void()>& between, std::chrono::milliseconds poll) {
  {
    std::lock_guard lock(mutex_);
    // Cleared before StartTasks: a batch that ends before the wait begins leaves the flag set, and
    // the loop below is skipped.
    ended_ = false;
  }
  component.StartTasks(max_running);
  bool stopping = false;
  std::unique_lock lock(mutex_);
  while (!ended_) {
    cv_.wait_for(lock, poll);
    lock.unlock();
    if (!stopping && stop_asked && stop_asked()) {
      stopping = true;
      component.StopAll();
    }
    if (between) between();
    lock.lock();
  }
  return stopping;
}

}  // namespace tessivane::jobs
