#include "component/FFmpegTask.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "engine/RunStages.h"

namespace tessivane {

namespace {
std::atomic<uint64_t> g_next_task_serial{1};

// The tasks whose code the current thread runs, innermost last.
thread_local std::vector<const TFFmpeg*> tl_task_code;

// Marks the code of `task` as running on this thread for the life of the scope.
class TTaskCodeScope {
 public:
  explicit TTaskCodeScope(const TFFmpeg& task) { tl_task_code.push_back(&task); }
  ~TTaskCodeScope() { tl_task_code.pop_back(); }
  TTaskCodeScope(const TTaskCodeScope&) = delete;
  TTaskCodeScope& operator=(const TTaskCodeScope&) = delete;
};
}  // namespace

// ---- threads

int NiceValueForPriority(int priority) {
  switch (priority) {
    case 0:
      return 19;  // idle
    case 1:
      return 10;  // lowest
    case 2:
      return 5;  // below normal
    default:
      return 0;  // normal
  }
}

TTaskThread::~TTaskThread() { Join(); }

void TTaskThread::Start() {
  thread_ = std::thread([this] { Body(); });
  id_ = thread_.get_id();
}

void TTaskThread::Join() {
  // A thread cannot wait for itself. It is not detached either: the object it runs on would be
  // freed under it. Its owner (the task, kept alive until its code has returned) joins it later.
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
  thread_.join();
}

void TTaskThread::Body() {
  // Linux keeps a nice value per thread. Raising the priority again needs a privilege the
  // program usually lacks; then the thread simply keeps the value it inherited.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), NiceValueForPriority(priority_));
  try {
    Execute();
  } catch (...) {
    // RunTranscode and NotifyTerminated report their own failures; nothing may leave a thread.
  }
}

void TFFmpegThread::Execute() {
  TTaskCodeScope scope(task_);
  task_.TaskThreadId = std::this_thread::get_id();
  task_.RunTranscode();
}

void TDoTerminateThread::Execute() {
  TTaskCodeScope scope(task_);
  task_.NotifyTerminated();
}

// ---- the gate

void TTaskGate::WaitWhilePaused() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !paused_ || stop_.load(); });
}

void TTaskGate::RequestStop() {
  {
    // Under the gate's lock, so that a run just deciding to wait sees the flag.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
}

void TTaskGate::Pause() {
  std::lock_guard<std::mutex> lock(mutex_);
  paused_ = true;
}

void TTaskGate::Resume() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = false;
  }
  changed_.notify_all();
}

bool TTaskGate::Paused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paused_;
}

// ---- the task

TFFmpeg::TFFmpeg() : TaskSerial(g_next_task_serial++) { TaskControl = &Gate; }

TFFmpeg::~TFFmpeg() {
  stopped_before_start_ = true;
  Gate.RequestStop();
  JoinThreads();
  // An output that was never finished leaves no file behind.
  Outputs.Discard();
}

void TFFmpeg::PrepareForDeletion() {
  stopped_before_start_ = true;
  Gate.RequestStop();
}

void TFFmpeg::NotifyTerminated() {
  Running = false;
  Terminated = true;
  WorkerThread = nullptr;
  if (OnTerminate) OnTerminate(*this);
}

void TFFmpeg::JoinThreads() {
  // On a stage thread of the task's run, the run's thread waits for this one: nothing is joined
  // here (the task is retired and joined later from another thread).
  if (Running && IsStageThreadOf(TaskThreadId.load())) return;
  if (run_thread_) run_thread_->Join();
  if (terminate_thread_) terminate_thread_->Join();
}

bool TFFmpeg::RunsOnThisThread() const {
  // A stage thread of the task's pipelined run counts as its thread: the run waits for it.
  if (Running && IsStageThreadOf(TaskThreadId.load())) return true;
  return std::find(tl_task_code.begin(), tl_task_code.end(), this) != tl_task_code.end();
}

TFFmpegThread* TFFmpeg::StartTranscode(bool threaded, int priority) {
  if (Running || Terminated || stopped_before_start_) return nullptr;
  // A refusal reports the end from here, and the unthreaded run is the whole conversion.
  TTaskCodeScope scope(*this);
  taken_ = true;
  const char* refusal = nullptr;
  if (OpenOutputCount() == 0) {
    refusal = "Must supply at least one output file";
  } else if (OpenInputCount() == 0) {
    refusal = "Must supply at least one input file";
  }
  if (refusal) {
    FreeResources();
    try {
      DoLog(kLogFatal, refusal);
    } catch (...) {
    }
    ExceptionRaised = true;
    TerminateMessage = refusal;
    Outcome = TTaskOutcome{};
    Outcome.Failed = true;
    Outcome.Message = refusal;
    NotifyTerminated();
    return nullptr;
  }
  Running = true;
  Gate.ClearStop();
  Finished = false;
  Terminated = false;
  if (!threaded) {
    RunTranscode();
    return nullptr;
  }
  run_thread_ = std::make_unique<TFFmpegThread>(*this, priority);
  WorkerThread = run_thread_.get();
  return run_thread_.get();
}

void TFFmpeg::RunTranscode() {
  Outcome = TTaskOutcome{};
  Outcome.Started = true;
  if (OnStart) OnStart(*this);
  Finished = false;
  std::string failure;
  bool failed = false;
  try {
    Transcode();
  } catch (const std::exception& e) {
    failed = true;
    failure = e.what();
  } catch (...) {
    failed = true;
    failure = "Unknown failure";
  }
  if (failed) {
    try {
      DoLog(kLogFatal, failure);
    } catch (...) {
    }
    ExceptionRaised = true;
    TerminateMessage = failure;
  }
  try {
    CloseOpenCodecs();
    FreeResources();
  } catch (...) {
  }
  // The files are closed: each output is read back, then renamed onto its name or removed.
  try {
    Outputs.Finish(*this, ReportedOutputMs.load());
  } catch (const std::exception& e) {
    Outputs.Discard();
    ExceptionRaised = true;
    TerminateMessage = e.what();
  } catch (...) {
    Outputs.Discard();
    ExceptionRaised = true;
    TerminateMessage = "Unknown failure";
  }
  Outcome.Finished = Finished && !ExceptionRaised;
  Outcome.Failed = ExceptionRaised;
  Outcome.Message = TerminateMessage;
  // An output that is not staged (a pipe, a URL) has no read-back: a run that finished wrote it.
  Outcome.OutputWritten = Outputs.AnyStaged() ? Outputs.AllWritten() : Outcome.Finished;
  Outcome.OutputLengthUs = Outputs.FirstLengthUs();
  Outcome.Streams = LastRun.Streams;
  Outcome.Loudness = LastRun.Loudness;
  Outcome.Hdr = LastRun.Hdr;
  Outcome.Burn = LastRun.Burn;
  NotifyTerminated();
}

void TFFmpeg::RequestStop() {
  // Running alone cannot tell a task that never started from one whose run is just ending: the
  // end clears Running before it sets Terminated, and reporting such a task from here as well
  // would count its end twice.
  if (taken_) {
    if (Running) Gate.RequestStop();
  } else if (!Terminated && !stopped_before_start_.exchange(true)) {
    terminate_thread_ = std::make_unique<TDoTerminateThread>(*this, 0);
    terminate_thread_->Start();
  }
}

// ---- the list

int TFFmpegList::Add(std::unique_ptr<TFFmpeg> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int index = static_cast<int>(items_.size());
  task->TaskIndex = index;
  items_.push_back(std::move(task));
  return index;
}

std::unique_ptr<TFFmpeg> TFFmpegList::Extract(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int count = static_cast<int>(items_.size());
  if (index < 0 || index >= count) return nullptr;
  std::unique_ptr<TFFmpeg> task = std::move(items_[static_cast<size_t>(index)]);
  items_.erase(items_.begin() + index);
  for (int i = index; i < count - 1; ++i) items_[static_cast<size_t>(i)]->TaskIndex = i;
  task->TaskIndex = -1;
  return task;
}

std::vector<std::unique_ptr<TFFmpeg>> TFFmpegList::ExtractAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::unique_ptr<TFFmpeg>> all = std::move(items_);
  items_.clear();
  return all;
}

TFFmpeg* TFFmpegList::FindByThreadId(std::thread::id id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& task : items_) {
    if (task->TaskThreadId.load() == id && !task->Terminated) return task.get();
  }
  return nullptr;
}

// ---- date-time

int64_t DateTimeToUnixSeconds(double date_time, int bias_minutes) {
  constexpr double kUnixEpochDay = 25569.0;  // 1 January 1970 in days since 30 December 1899
  return static_cast<int64_t>(std::nearbyint((date_time - kUnixEpochDay + bias_minutes / 1440.0) * 86400.0));
}

int CurrentTimeZoneBias() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return static_cast<int>(-local.tm_gmtoff / 60);
}

double LocalDateTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const double unix_seconds = static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
  return 25569.0 + (unix_seconds - CurrentTimeZoneBias() * 60.0) / 86400.0;
}

}  // namespace tessivane
