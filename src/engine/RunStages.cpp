/*
 * Runs stage bodies on threads of their own and keeps a process-wide table of which thread each
 * one works for. A started thread enters itself in the table, runs its body and takes itself out
 * again; an exception is stored in the stage's slot before the failure callback runs. The table
 * and the slots each have their own mutex. Two small helpers report buffer hand-overs to
 * ThreadSanitizer.
 */
#include "engine/RunStages.h"

#include <algorithm>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace tessivane {

// ---- what ThreadSanitizer is told

void AnnounceRelease([[maybe_unused]] const void* key) {
#if defined(__SANITIZE_THREAD__)
  if (key) __tsan_release(const_cast<void*>(key));
#endif
}

void AnnounceAcquire([[maybe_unused]] const void* key) {
#if defined(__SANITIZE_THREAD__)
  if (key) __tsan_acquire(const_cast<void*>(key));
#endif
}

// ---- the record of stage threads

namespace {

std::mutex& StageRegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

// (stage thread, the thread it works for); a handful of entries per running task.
std::vector<std::pair<std::thread::id, std::thread::id>>& StageRegistry() {
  static std::vector<std::pair<std::thread::id, std::thread::id>> registry;
  return registry;
}

}  // namespace

void RegisterStageThread(std::thread::id owner) {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(StageRegistryMutex());
  auto& registry = StageRegistry();
  for (auto& entry : registry) {
    // A thread has one entry at most, so the lookup can stop at the first match.
    if (entry.first == self) {
      entry.second = owner;
      return;
    }
  }
  registry.emplace_back(self, owner);
}

void UnregisterStageThread() {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(StageRegistryMutex());
  auto& registry = StageRegistry();
  registry.erase(std::remove_if(registry.begin(), registry.end(), [self](const auto& e) { return e.first == self; }),
                 registry.end());
}

std::thread::id StageThreadOwner(std::thread::id id) {
  std::lock_guard<std::mutex> lock(StageRegistryMutex());
  for (const auto& entry : StageRegistry())
    if (entry.first == id) return entry.second;
  return id;
}

int LiveStageThreads() {
  std::lock_guard<std::mutex> lock(StageRegistryMutex());
  return static_cast<int>(StageRegistry().size());
}

bool IsStageThreadOf(std::thread::id owner) {
  const std::thread::id self = std::this_thread::get_id();
  // The first test is needed because an unregistered owner maps to itself and would otherwise pass
  // as its own stage thread.
  return self != owner && StageThreadOwner(self) == owner;
}

// ---- the threads of a run's stages

TStageThreads::TStageThreads(std::function<void()> onFailure)
    : on_failure_(std::move(onFailure)), owner_(std::this_thread::get_id()) {}

TStageThreads::~TStageThreads() { Join(); }

size_t TStageThreads::Start(std::function<void()> body) {
  const size_t stage = threads_.size();
  {
    std::lock_guard<std::mutex> lock(failures_mutex_);
    // The slot must exist before the thread starts, since the body may fail at once. The lock is
    // needed because growing the vector can move slots an earlier stage is writing.
    failures_.emplace_back();
  }
  const std::thread::id owner = owner_;
  threads_.emplace_back([this, stage, owner, body = std::move(body)] {
    RegisterStageThread(owner);
    try {
      body();
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(failures_mutex_);
        failures_[stage] = std::current_exception();
      }
      if (on_failure_) {
        // An exception leaving the thread function would end the process, so one from the callback
        // is dropped and the thread still unregisters.
        try {
          on_failure_();
        } catch (...) {
        }
      }
    }
    UnregisterStageThread();
  });
  return stage;
}

void TStageThreads::Join() {
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

std::exception_ptr TStageThreads::Failure(size_t stage) const {
  std::lock_guard<std::mutex> lock(failures_mutex_);
  return stage < failures_.size() ? failures_[stage] : nullptr;
}

}  // namespace tessivane
