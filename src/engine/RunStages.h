// The pieces a pipelined run is built from: a bounded queue between two stage threads, the set of
// threads of one run's stages, and the record of which thread a stage thread works for.
//
// A pipelined run keeps its stages on threads of their own (reading and decoding on the run's
// thread, the picture and sound steps on one more, encoding and writing on a third), joined by
// these queues. Each queue holds a few items at most, so a long file does not make it grow, and
// every item travels in the order the serial run would handle it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessivane {

// A bounded first-in first-out queue between two threads. Push waits while the queue is full, Pop
// while it is empty. Close ends the input: what is queued is still taken, then Pop returns false.
// Abort ends both sides at once (a stage failed): waiting calls return false, queued items are
// dropped, and every later Push and Pop returns false.
template <typename T>
class TStageQueue {
 public:
  explicit TStageQueue(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}
  TStageQueue(const TStageQueue&) = delete;
  TStageQueue& operator=(const TStageQueue&) = delete;

  // False (and the item dropped) when the queue is closed or aborted.
  bool Push(T item) {
    std::unique_lock<std::mutex> lock(mutex_);
    not_full_.wait(lock, [this] { return aborted_ || closed_ || items_.size() < capacity_; });
    if (aborted_ || closed_) return false;
    items_.push_back(std::move(item));
    if (items_.size() > high_water_) high_water_ = items_.size();
    lock.unlock();
    not_empty_.notify_one();
    return true;
  }

  // False when the queue was aborted, or is closed and empty.
  bool Pop(T& item) {
    std::unique_lock<std::mutex> lock(mutex_);
    not_empty_.wait(lock, [this] { return aborted_ || closed_ || !items_.empty(); });
    if (aborted_ || items_.empty()) return false;
    item = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    not_full_.notify_one();
    return true;
  }

  void Close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    not_full_.notify_all();
    not_empty_.notify_all();
  }

  void Abort() {
    std::deque<T> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      aborted_ = true;
      dropped.swap(items_);
    }
    not_full_.notify_all();
    not_empty_.notify_all();
    // The items are freed here, outside the lock.
  }

  bool Aborted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return aborted_;
  }
  size_t Capacity() const { return capacity_; }
  // The most items the queue ever held at once.
  size_t HighWater() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return high_water_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> items_;
  const size_t capacity_;
  size_t high_water_ = 0;
  bool closed_ = false;
  bool aborted_ = false;
};

// The threads of one run's stages. Start runs a body on a new thread that counts as working for
// the thread that created this set (see StageThreadOwner). An exception leaving a body is kept as
// that stage's failure and `onFailure` is called on the failing thread (to abort the queues, so
// the other stages stop waiting). Join waits for every thread; the destructor joins as well, so
// no stage thread outlives the run that started it, whichever way the run ends.
class TStageThreads {
 public:
  explicit TStageThreads(std::function<void()> onFailure = {});
  ~TStageThreads();
  TStageThreads(const TStageThreads&) = delete;
  TStageThreads& operator=(const TStageThreads&) = delete;

  // Returns the stage's number (0 for the first thread started).
  size_t Start(std::function<void()> body);
  void Join();
  // The exception that ended stage `stage`, or null (valid after Join).
  std::exception_ptr Failure(size_t stage) const;
  size_t Count() const { return threads_.size(); }

 private:
  std::function<void()> on_failure_;
  std::thread::id owner_;
  std::vector<std::thread> threads_;
  std::vector<std::exception_ptr> failures_;  // one slot per stage, reserved before the threads start
  mutable std::mutex failures_mutex_;
};

// The libraries count the references of their frame buffers with atomics of their own, which
// ThreadSanitizer (when the program is built with it) does not see: a buffer the writer stage read
// and let go of, which the picture stage then finds free and writes again, would look unordered.
// The writer announces a release on `key` after each item it is done with (before it drops the
// item's references); the picture stage announces an acquire on it before it writes again into a
// buffer it found free. Both do nothing in other builds.
void AnnounceRelease(const void* key);
void AnnounceAcquire(const void* key);

// Stage threads work for the thread that started them: the log routing gives their library lines
// to the task that runs on that thread. Register and unregister are called on the stage thread.
void RegisterStageThread(std::thread::id owner);
void UnregisterStageThread();
// The thread `id` works for: its owner when it is a stage thread, else `id` itself.
std::thread::id StageThreadOwner(std::thread::id id);
// True when the calling thread is a stage thread working for `owner`.
bool IsStageThreadOf(std::thread::id owner);
// Stage threads of the process whose bodies have not ended yet.
int LiveStageThreads();

}  // namespace tessivane
