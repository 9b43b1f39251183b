#include "component/EngineComponent.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "component/FFmpegTask.h"
#include "component/LogRouting.h"
#include "medialib/MediaLib.h"
#include "probe/AVProbe.h"

namespace tessivane {

namespace {

// How many EventLocks (of any component) the current thread holds. Clearing the log buffers and
// freeing tasks deleted from their own threads wait until this count is back to 0.
thread_local int tl_event_lock_depth = 0;

// Sets the libraries' process-wide level for an engine verbosity and refreshes the cached level.
void ApplyLibraryVerbosity(int verbosity) {
  ff::av_log_set_level(LibraryLevelFromVerbosity(verbosity));
  LibraryLogLevel() = VerbosityFromLibraryLevel(ff::av_log_get_level());
}

}  // namespace

bool ThreadHoldsEventLock() { return tl_event_lock_depth > 0; }

// Holds the component's EventLock. Leaving the outermost lock of this thread carries out a
// clearing of LogBuffers that was asked for while the lock was held.
class TCustomEngineComponent::TEventGuard {
 public:
  explicit TEventGuard(TCustomEngineComponent& component) : component_(component) {
    component_.event_lock_.lock();
    ++tl_event_lock_depth;
  }
  ~TEventGuard() {
    --tl_event_lock_depth;
    component_.event_lock_.unlock();
    if (tl_event_lock_depth == 0 && component_.clear_log_buffers_.exchange(false)) ClearLogBuffers();
  }
  TEventGuard(const TEventGuard&) = delete;
  TEventGuard& operator=(const TEventGuard&) = delete;

 private:
  TCustomEngineComponent& component_;
};

// ---- creation and destruction

TCustomEngineComponent::TCustomEngineComponent()
    : tasks_(std::make_unique<TFFmpegList>()),
      probe_(std::make_unique<TAVProbe>()),
      default_dispatcher_(std::make_unique<TLoopDispatcher>()),
      alive_(std::make_shared<TCustomEngineComponent*>(this)) {
  dispatcher_ = default_dispatcher_.get();
  RegisterLiveComponent(this);
}

TCustomEngineComponent::~TCustomEngineComponent() {
  alive_.reset();
  UnregisterLiveComponent(this);
  destroying_ = true;
  { TEventGuard guard(*this); }  // an event in delivery completes
  FreeTasks();
  probe_.reset();
}

// ---- properties

TLogLevel TCustomEngineComponent::LogLevel() const { return static_cast<TLogLevel>(log_level_.load()); }

void TCustomEngineComponent::SetLogLevel(TLogLevel Value) {
  log_level_ = Value;
  if (medialib::LibrariesLoaded()) ApplyLibraryVerbosity(static_cast<int>(Value) - 1);
}

int TCustomEngineComponent::ProgressInterval() const { return progress_interval_.load(); }
void TCustomEngineComponent::SetProgressInterval(int Value) { progress_interval_ = Value <= 100 ? 100 : Value; }
TConvertPriority TCustomEngineComponent::ThreadPriority() const { return thread_priority_.load(); }
void TCustomEngineComponent::SetThreadPriority(TConvertPriority Value) { thread_priority_ = Value; }
int TCustomEngineComponent::Threads() const { return threads_.load(); }
void TCustomEngineComponent::SetThreads(int Value) { threads_ = Value < kAutoThreads ? 1 : Value; }
int TCustomEngineComponent::Pipeline() const { return pipeline_.load(); }
void TCustomEngineComponent::SetPipeline(int Value) { pipeline_ = Value != 0 ? 1 : 0; }

std::string TCustomEngineComponent::LastError() const { return last_error_; }
int TCustomEngineComponent::TaskCount() const { return tasks_->Count(); }
TFFmpeg& TCustomEngineComponent::Task(int Index) { return (*tasks_)[Index]; }
TFFmpeg* TCustomEngineComponent::FindTaskByThreadId(std::thread::id id) const { return tasks_->FindByThreadId(id); }
TAVProbe& TCustomEngineComponent::AVProbe() { return *probe_; }

void TCustomEngineComponent::SetDispatcher(TDispatcher* dispatcher) {
  dispatcher_ = dispatcher ? dispatcher : default_dispatcher_.get();
}
TLoopDispatcher& TCustomEngineComponent::DefaultDispatcher() { return *default_dispatcher_; }

template <typename T>
T TCustomEngineComponent::ReadUnderEventLock(const T& field) const {
  TEventGuard guard(const_cast<TCustomEngineComponent&>(*this));
  return field;
}

int TCustomEngineComponent::NextTaskIndex() const { return ReadUnderEventLock(next_task_index_); }
int TCustomEngineComponent::MaxRunning() const { return ReadUnderEventLock(max_running_); }
int TCustomEngineComponent::TerminatedCount() const { return ReadUnderEventLock(terminated_count_); }
int TCustomEngineComponent::PendingCount() const { return ReadUnderEventLock(pending_count_); }

// ---- libraries and tasks

bool TCustomEngineComponent::LoadLibraries(const std::string& LibraryFolder, bool VersionedNames) {
  if (!medialib::LoadMediaLibraries(LibraryFolder, VersionedNames)) {
    last_error_ = medialib::LibraryLoadError();
    return false;
  }
  InstallLibraryLogReceiver();
  ApplyLibraryVerbosity(static_cast<int>(LogLevel()) - 1);
  return true;
}

void TCustomEngineComponent::ConnectTask(TFFmpeg& task) {
  task.OnLog = [this](TCustomFFmpeg& t, int level, const std::string& text) {
    DoLog(static_cast<TFFmpeg*>(&t), level, text);
  };
  task.OnProgress = [this](TCustomFFmpeg& t, int frameNumber, int fps, int currentDurationMs, float quality,
                           float bitRate, int64_t currentSize, int totalOutputDurationMs) {
    DoProgress(static_cast<TFFmpeg*>(&t), frameNumber, fps, currentDurationMs, quality, bitRate, currentSize,
               totalOutputDurationMs);
  };
  task.OnTerminate = [this](TFFmpeg& t) { DoTerminate(&t); };
  task.OnStart = [this](TFFmpeg& t) { DoStart(&t); };
}

int TCustomEngineComponent::NewTask(const std::string& FileName, TInputOptions* Options) {
  if (!medialib::LibrariesLoaded()) {
    last_error_ = "The media libraries are not loaded";
    return -1;
  }
  ReapRetiredTasks();
  auto task = std::make_unique<TFFmpeg>();
  try {
    task->ResetForTask();
    task->SetVerbosity(static_cast<int>(LogLevel()) - 1);
    task->threads = Threads();
    task->pipeline = Pipeline();
    std::string input = FileName;
    if (Options) {
      if (Options->FileName.empty()) Options->FileName = FileName;
      task->InputOptions = *Options;
      task->ParseOptionText(Options->ExtraOptions);
      task->ApplyInputOptions();
      input = task->InputOptions.FileName;
    } else {
      InitInputOptions(task->InputOptions);
    }
    if (!task->OpenInputFile(input)) {
      last_error_ = task->LastErrorText;
      return -1;
    }
  } catch (const std::exception& e) {
    last_error_ = e.what();
    return -1;
  }
  ConnectTask(*task);
  TEventGuard guard(*this);
  return tasks_->Add(std::move(task));
}

void TCustomEngineComponent::ChooseHookMode(TFFmpeg& task) {
  const TOutputOptions& o = task.OutputOptions;
  if (o.CustomHook) {
    task.OnCustomHook = [this](TCustomFFmpeg& t, THookBitmap& bitmap, int frameNumber, int64_t ptsUs, bool& update,
                               bool& stopHook) {
      DoCustomHook(static_cast<TFFmpeg*>(&t), &bitmap, frameNumber, ptsUs, update, stopHook);
    };
  } else if (o.BeforeHook) {
    task.OnBeforeHook = [this](TCustomFFmpeg& t, int64_t ptsUs, THookAction& action) {
      DoBeforeHook(static_cast<TFFmpeg*>(&t), ptsUs, action);
    };
  } else {
    task.ParseHookRanges(o.HookRanges);
  }
}

bool TCustomEngineComponent::SetTaskOutput(int Index, const std::string& FileName, TOutputOptions* Options) {
  TFFmpeg& task = Task(Index);
  try {
    std::string output = FileName;
    if (Options) {
      if (Options->FileName.empty()) Options->FileName = FileName;
      task.OutputOptions = *Options;
      task.ParseOptionText(Options->ExtraOptions);
      task.ApplyOutputOptions();
      task.ApplyTargetOptions();
      ChooseHookMode(task);
      output = task.OutputOptions.FileName;
    } else {
      InitOutputOptions(task.OutputOptions);
    }
    // The file is written under a temporary name until its run has ended and it reads back.
    task.Outputs.Prepare(task, output);
    const bool opened = task.OpenOutputFile(output);
    task.Outputs.Opened(task, opened);
    if (!opened) {
      last_error_ = task.LastErrorText;
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    task.Outputs.Opened(task, false);
    last_error_ = e.what();
    return false;
  }
}

// Stops and waits for every thread of the tasks, then takes them out of the list and frees them.
// No lock is held while waiting (the workers need EventLock and the LiveComponents lock to end)
// nor while freeing (freeing may log through the libraries).
void TCustomEngineComponent::FreeTasks() {
  {
    TEventGuard guard(*this);
    pending_count_ = 0;
    for (int i = 0; i < tasks_->Count(); ++i) (*tasks_)[i].PrepareForDeletion();
  }
  for (int i = 0; i < tasks_->Count(); ++i) (*tasks_)[i].JoinThreads();
  std::vector<std::unique_ptr<TFFmpeg>> tasks;
  {
    TEventGuard guard(*this);
    tasks = tasks_->ExtractAll();
    max_running_ = 0;
  }
  for (auto& task : tasks) {
    if (task->RunsOnThisThread()) {
      task->Retired = true;
      std::lock_guard<std::mutex> lock(retired_lock_);
      retired_.push_back(std::move(task));
    }
  }
  tasks.clear();
  ReapRetiredTasks();
}

void TCustomEngineComponent::ReapRetiredTasks() {
  if (ThreadHoldsEventLock()) return;
  std::vector<std::unique_ptr<TFFmpeg>> done;
  {
    std::lock_guard<std::mutex> lock(retired_lock_);
    auto keep = std::stable_partition(retired_.begin(), retired_.end(),
                                      [](const std::unique_ptr<TFFmpeg>& task) { return task->RunsOnThisThread(); });
    std::move(keep, retired_.end(), std::back_inserter(done));
    retired_.erase(keep, retired_.end());
  }
  // Outside every lock: the threads may still be finishing their last event.
  for (auto& task : done) task->JoinThreads();
  done.clear();
}

void TCustomEngineComponent::RemoveAllTasks() {
  FreeTasks();
  last_error_.clear();
}

void TCustomEngineComponent::DeleteTask(int Index) {
  ReapRetiredTasks();
  TFFmpeg* task = tasks_->Get(Index);
  if (!task) return;
  {
    TEventGuard guard(*this);
    task->PrepareForDeletion();
  }
  task->JoinThreads();  // all but this thread, should it be the task's own
  // Called from the task's own code (a handler of its events): the task cannot be freed under
  // that code; it leaves the list now and is freed once its thread is done with it.
  const bool own_thread = task->RunsOnThisThread();
  std::unique_ptr<TFFmpeg> owned;
  {
    TEventGuard guard(*this);
    owned = tasks_->Extract(Index);
    if (own_thread) owned->Retired = true;
    ForgetDeletedTask(Index, *owned);
  }
  if (own_thread) {
    std::lock_guard<std::mutex> lock(retired_lock_);
    retired_.push_back(std::move(owned));
    return;
  }
  owned.reset();
}

// Under EventLock, right after the task at Index left the list: the batch bookkeeping is brought
// in line with the shorter list, so the batch still ends once, after its last remaining task.
void TCustomEngineComponent::ForgetDeletedTask(int Index, TFFmpeg& task) {
  if (next_task_index_ < 0 || batch_ended_) return;  // no batch, or it is over
  if (task.Retired && !task.EndCounted) {
    // Deleted from its own thread: its end is still to be reported, and that report gives its
    // place in the run to the next task (DoTerminate); the batch does not end before it. Only the
    // positions move here.
    task.EndAwaited = true;
    ++awaited_ends_;
    if (Index < next_task_index_) {
      --next_task_index_;
    } else if (Index < next_task_index_ + pending_count_) {
      --pending_count_;
    }
    return;
  }
  if (task.EndCounted) {
    // Its end was counted; the tasks behind it moved down one place. Whether the batch has
    // ended does not change: it had not before, and both counts drop by one.
    --terminated_count_;
    if (Index < next_task_index_) --next_task_index_;
    return;
  }
  if (Index < next_task_index_) {
    // Its start was made but never ran (a delayed start of the N <= 0 mode): its place in the
    // run goes to the next pending task.
    --next_task_index_;
    if (pending_count_ >= 1) {
      StartNextTask();
      return;
    }
  } else if (Index < next_task_index_ + pending_count_) {
    --pending_count_;  // it was still waiting for its start
  }
  if (pending_count_ <= 0 && terminated_count_ >= tasks_->Count() && awaited_ends_ == 0) RaiseBatchEnd();
}

// ---- running

void TCustomEngineComponent::StartTasks(int N) {
  ReapRetiredTasks();
  ClearLogBuffers();
  TEventGuard guard(*this);
  next_task_index_ = 0;
  terminated_count_ = 0;
  awaited_ends_ = 0;
  batch_ended_ = false;
  max_running_ = N;
  pending_count_ = tasks_->Count();
  int k = N;
  while (pending_count_ > 0) {
    StartNextTask();
    --k;
    if (k <= 0) break;
  }
}

// Under EventLock.
void TCustomEngineComponent::StartNextTask() {
  if (pending_count_ <= 0) return;
  --pending_count_;
  // Advanced before the start: a task refused at its start reports its end at once, and that
  // report starts the next task from here.
  const int index = next_task_index_++;
  if (max_running_ <= 0) {
    const TFFmpeg* task = tasks_->Get(index);
    const uint64_t serial = task ? task->TaskSerial : 0;
    std::weak_ptr<TCustomEngineComponent*> alive = alive_;
    dispatcher_->Post(
        [alive, index, serial] {
          if (auto component = alive.lock()) (*component)->StartDelayedTask(index, serial);
        },
        100);
  } else {
    StartTask(index);
  }
}

// A start of the N <= 0 mode falling due on the caller's thread. The task must still be the one
// the start was meant for (the list may have changed meanwhile).
void TCustomEngineComponent::StartDelayedTask(int Index, uint64_t Serial) {
  {
    TEventGuard guard(*this);
    const TFFmpeg* task = tasks_->Get(Index);
    if (!task || task->TaskSerial != Serial) return;
  }
  StartTask(Index);
}

void TCustomEngineComponent::StartTask(int Index) {
  TFFmpeg* task = nullptr;
  bool threaded = false;
  {
    TEventGuard guard(*this);
    task = tasks_->Get(Index);
    if (!task) return;
    task->Gate.SetProgressIntervalUs(static_cast<int64_t>(ProgressInterval()) * 1000);
    // The tasks running at once share the cores (one at a time on the caller's thread: all).
    const int together = max_running_ > 0 ? std::min(max_running_, tasks_->Count()) : 1;
    const int usable = UsableCores();
    const int share = CoreShare();
    task->ThreadCores = CoresPerJob(share > 0 ? std::min(share, usable) : usable, together);
    task->SetVerbosity(static_cast<int>(LogLevel()) - 1);
    threaded = max_running_ > 0;
    if (threaded) {
      TFFmpegThread* thread = task->StartTranscode(true, ThreadPriority());
      if (thread) {
        thread->Start();
        task->TaskThreadId = thread->Id();
      } else {
        task->TaskThreadId = std::thread::id();
      }
      return;
    }
  }
  // One task at a time on this thread: the whole conversion runs here, outside any lock.
  task->TaskThreadId = std::this_thread::get_id();
  task->StartTranscode(false, ThreadPriority());
}

void TCustomEngineComponent::StopAll() {
  TEventGuard guard(*this);
  pending_count_ = 0;
  for (int i = 0; i < tasks_->Count(); ++i) (*tasks_)[i].RequestStop();
}

void TCustomEngineComponent::PauseAll() {
  TEventGuard guard(*this);
  for (int i = 0; i < tasks_->Count(); ++i) {
    TFFmpeg& task = (*tasks_)[i];
    if (task.WorkerThread.load() && !task.TaskPaused()) task.PauseTask();
  }
}

void TCustomEngineComponent::ResumeAll() {
  TEventGuard guard(*this);
  for (int i = 0; i < tasks_->Count(); ++i) {
    TFFmpeg& task = (*tasks_)[i];
    if (task.WorkerThread.load() && task.TaskPaused()) task.ResumeTask();
  }
}

// ---- notifications

TLogLevel TCustomEngineComponent::MapLogLevel(int ALevel) {
  if (ALevel < 0) return llQuiet;
  if (ALevel >= static_cast<int>(llAll) - 1) return llAll;
  return static_cast<TLogLevel>(ALevel + 1);
}

void TCustomEngineComponent::DoLog(TFFmpeg* Task, int ALevel, const std::string& AMsg) {
  if (!OnLog || destroying_ || (Task && Task->Retired)) return;
  TEventGuard guard(*this);
  OnLog(Task ? Task->TaskIndex.load() : -1, MapLogLevel(ALevel), AMsg);
}

void TCustomEngineComponent::DoProgress(TFFmpeg* Task, int AFrameNumber, int AFPS, int ACurrentDuration, float AQuality,
                                        float ABitRate, int64_t ACurrentSize, int ATotalOutputDuration) {
  if (Task) Task->ReportedOutputMs = ACurrentDuration;
  if (!OnProgress || destroying_ || (Task && Task->Retired)) return;
  TEventGuard guard(*this);
  OnProgress(Task ? Task->TaskIndex.load() : -1, AFrameNumber, AFPS, ACurrentDuration, AQuality, ABitRate, ACurrentSize,
             ATotalOutputDuration);
}

void TCustomEngineComponent::DoStart(TFFmpeg* Task) {
  if (!OnStart || destroying_ || !Task || Task->Retired) return;
  TEventGuard guard(*this);
  try {
    OnStart(Task->TaskIndex.load());
  } catch (...) {
  }
}

void TCustomEngineComponent::DoTerminate(TFFmpeg* Task) {
  TEventGuard guard(*this);
  // A throwing handler must not skip the batch bookkeeping below.
  if (OnTerminate && !destroying_ && !(Task && Task->Retired)) {
    try {
      OnTerminate(Task ? Task->TaskIndex.load() : -1, Task && Task->Finished, Task && Task->ExceptionRaised,
                  Task ? Task->TerminateMessage : std::string());
    } catch (...) {
    }
  }
  // A task deleted from its own thread (perhaps by the handler just now) has left the list: its
  // end is not counted, but its place in the run still goes to the next task.
  if (!(Task && Task->Retired)) {
    ++terminated_count_;
    if (Task) Task->EndCounted = true;
  } else {
    if (!Task->EndAwaited) return;  // no batch was waiting for it
    Task->EndAwaited = false;
    --awaited_ends_;
  }
  if (pending_count_ >= 1) {
    StartNextTask();
  } else if (terminated_count_ >= tasks_->Count() && awaited_ends_ == 0) {
    RaiseBatchEnd();
  }
}

// Under EventLock.
void TCustomEngineComponent::RaiseBatchEnd() {
  batch_ended_ = true;
  if (OnTerminate && !destroying_) {
    try {
      OnTerminate(-1, true, false, std::string());
    } catch (...) {
    }
  }
  clear_log_buffers_ = true;  // done when this thread leaves its last EventLock
}

void TCustomEngineComponent::DoBeforeHook(TFFmpeg* Task, int64_t APTS, THookAction& AHookAction) {
  if (OnBeforeHook && !(Task && Task->Retired)) OnBeforeHook(Task ? Task->TaskIndex.load() : -1, APTS, AHookAction);
}

void TCustomEngineComponent::DoCustomHook(TFFmpeg* Task, THookBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                          bool& AUpdate, bool& AStopHook) {
  if (OnCustomHook && !(Task && Task->Retired)) OnCustomHook(Task ? Task->TaskIndex.load() : -1, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

}  // namespace tessivane
