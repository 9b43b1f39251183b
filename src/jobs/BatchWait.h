// Waiting for the tasks of an engine component to end, for the runners that start a batch and
// block until it is over (the command line's conversions, a plan's entry, chunk parts, sample
// encodes). The job runner's BatchEnded event (EndedEvent) wakes the wait; a stop asked meanwhile
// stops every task once, and the wait goes on until they have ended; `between` runs after each
// poll (a display's refresh). Neither callback is called with a lock held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tessivane {
class TEngineComponent;
}

namespace tessivane::jobs {

class TBatchWait {
 public:
  TBatchWait() = default;
  TBatchWait(const TBatchWait&) = delete;
  TBatchWait& operator=(const TBatchWait&) = delete;

  // The runner's BatchEnded event. The waiter must outlive the runner it is given to.
  std::function<void()> EndedEvent();

  // Starts up to `max_running` of the component's tasks (StartTasks) and waits for the batch's
  // end. `stop_asked` is polled every `poll`; the first true calls the component's StopAll.
  // True when a stop was asked. May run again for another batch on the same component.
  bool StartAndWait(TEngineComponent& component, int max_running, const std::function<bool()>& stop_asked,
                    const std::function<void()>& between = {},
                    std::chrono::milliseconds poll = std::chrono::milliseconds(100));

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
};

}  // namespace tessivane::jobs
