// One task of the engine component (TFFmpeg: an engine plus its place in the task list and its two
// option records), the ordered list that owns the tasks (TFFmpegList), and the two worker thread
// kinds that run a task's conversion (TFFmpegThread) or only report its end (TDoTerminateThread).
//
// Ownership: TFFmpegList owns its tasks; a task is the one owner of the threads started for it
// and joins them when it is destroyed, so no thread outlives the task it works on. A task is never
// freed on a thread that runs its code (see RunsOnThisThread): a task deleted from its own thread
// (a handler deleting its task) is kept by the component until that code has returned, and a
// thread is never detached.
//
// Threads: the option operations (ParseOptionText, ApplyOutputOptions, ...) run on the caller's
// thread before the task starts. TaskIndex and TaskThreadId are read by other threads (the log
// receiver, the event delivery) and are therefore atomic.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component/OptionRecords.h"
#include "component/OutputCommit.h"
#include "engine/CustomFFmpeg.h"

namespace tessivane {

class TFFmpeg;

// A thread that works on one task. Created without running; Start launches it. The body first
// applies the thread priority (a nice value of the thread where the system allows it), then runs
// Execute. Nothing escapes the body.
class TTaskThread {
 public:
  TTaskThread(TFFmpeg& task, int priority) : task_(task), priority_(priority) {}
  virtual ~TTaskThread();
  TTaskThread(const TTaskThread&) = delete;
  TTaskThread& operator=(const TTaskThread&) = delete;

  void Start();
  // Waits for the body to end. On the thread itself it returns at once and the thread stays
  // joinable: its owner joins it later from another thread.
  void Join();
  std::thread::id Id() const { return id_; }

 protected:
  virtual void Execute() = 0;
  TFFmpeg& task_;

 private:
  void Body();
  int priority_;
  std::thread thread_;
  std::thread::id id_;
};

// Runs the task's conversion (RunTranscode).
class TFFmpegThread : public TTaskThread {
 public:
  using TTaskThread::TTaskThread;

 protected:
  void Execute() override;
};

// Reports the end of a task that was stopped before it started (NotifyTerminated).
class TDoTerminateThread : public TTaskThread {
 public:
  using TTaskThread::TTaskThread;

 protected:
  void Execute() override;
};

// Nice value for a TConvertPriority (0 idle, 1 lowest, 2 below normal, 3 normal).
int NiceValueForPriority(int priority);

// The task's side of its engine's task control: the stop flag, the pause gate and the progress
// interval. Written from the caller's thread (StopAll, PauseAll, ResumeAll, StartTasks), read by
// the run's thread.
class TTaskGate final : public TTaskControl {
 public:
  bool StopRequested() const override { return stop_.load(); }
  // Blocks while the gate is paused; returns at once once a stop is asked.
  void WaitWhilePaused() override;
  int64_t ProgressIntervalUs() const override { return interval_us_.load(); }

  void SetProgressIntervalUs(int64_t us) { interval_us_ = us; }
  // Sets the stop flag and lets a paused run go on (to its end).
  void RequestStop();
  // A fresh start: no stop asked.
  void ClearStop() { stop_ = false; }
  // Halts the run at its next pause point / lets it continue. Never halts it while it holds a lock.
  void Pause();
  void Resume();
  bool Paused() const;

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> interval_us_{kDefaultProgressIntervalUs};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false;
};

class TFFmpeg : public TCustomFFmpeg {
 public:
  TFFmpeg();
  // Asks a running task to stop, lets a halted one go on and waits for its threads.
  ~TFFmpeg() override;

  std::atomic<int> TaskIndex{-1};               // position in the task list, -1 until added
  const uint64_t TaskSerial;                    // unique per task in this process
  std::atomic<std::thread::id> TaskThreadId{};  // thread that runs the task; none until started
  TInputOptions InputOptions;                   // copy of the record given to NewTask
  TOutputOptions OutputOptions;                 // copy of the record given to SetTaskOutput
  bool EndCounted = false;                      // its end is in the batch's TerminatedCount (EventLock)
  bool EndAwaited = false;  // deleted from its own thread before its end, which the batch waits for (EventLock)
  // The temporary names, the read-back check and the renaming of the task's outputs.
  TOutputCommit Outputs;
  // Output time of the run's last progress report in ms (-1: none yet); written on the run's thread.
  std::atomic<int64_t> ReportedOutputMs{-1};

  // ---- task state (read by the caller's thread while the run's thread changes it)
  // Created (neither) -> running (Running) -> terminated (Terminated, Running false).
  std::atomic<bool> Running{false};
  std::atomic<bool> Terminated{false};
  // The run failed (or its outputs did not pass their check): TerminateMessage says why.
  std::atomic<bool> ExceptionRaised{false};
  std::string TerminateMessage;
  // The worker thread while the task runs on one (cleared by NotifyTerminated).
  std::atomic<TTaskThread*> WorkerThread{nullptr};
  // The stop flag, pause gate and progress interval the engine's run sees (its TaskControl).
  TTaskGate Gate;
  void PauseTask() { Gate.Pause(); }
  void ResumeTask() { Gate.Resume(); }
  bool TaskPaused() const { return Gate.Paused(); }

  // Options as text: one "name=value" per line (a line without "=" is a name with an empty
  // value); names and values are not trimmed. An exception of SetOption ends the parsing.
  void ParseOptionText(const std::string& text);
  // The fields of InputOptions as engine settings: the input format, the start time, the program.
  void ApplyInputOptions();
  // The fields of OutputOptions as engine settings, in their fixed order.
  void ApplyOutputOptions();
  // Target preset of OutputOptions (Target 1 "vcd", 2 "svcd", 3 "dvd"; anything else: none).
  void ApplyTargetOptions();
  // "start-end" ranges in ms, separated by commas, into HookRanges (sorted by end, in us).
  void ParseHookRanges(const std::string& text);

  // What became of the task, filled in on the run's thread before its end is reported
  // (OnTerminate): whoever owns the task reads it in the end handler or once it has ended. The
  // outcome comes from the run and the read-back check, so nobody has to look at the files again.
  struct TTaskOutcome {
    bool Started = false;   // its run began (false for a task refused or stopped before its start)
    bool Finished = false;  // the run reached its end without a stop
    bool Failed = false;    // the run or its outputs' check failed: Message says why
    std::string Message;
    // Every output of the task is under its own name and read back (a stopped run's shorter
    // file counts, a kept ".incomplete" part does not).
    bool OutputWritten = false;
    int64_t OutputLengthUs = -1;  // the read-back length of the first output (-1 unknown)
    std::vector<TStreamOutcome> Streams;
    TLoudnessReport Loudness;
    // What became of an HDR source's pictures (tone-mapped or kept) and of burnt-in subtitles.
    THdrOutcome Hdr;
    TBurnOutcome Burn;
  };
  TTaskOutcome Outcome;

  // ---- running
  // Refuses (returns null, reports the end) a task without input or output; returns null for a
  // task that runs, has ended or was stopped before its start. Threaded: returns the worker
  // thread, created but not started (the caller starts it). Not threaded: runs the conversion
  // on the calling thread and returns null.
  TFFmpegThread* StartTranscode(bool threaded, int priority);
  // The conversion; failures become ExceptionRaised + TerminateMessage (and a level -1 log line).
  // Ends with NotifyTerminated.
  void RunTranscode();
  // Running := false, Terminated := true, WorkerThread := none, then OnTerminate.
  void NotifyTerminated();
  // The end of the task (the component's DoTerminate), raised by NotifyTerminated.
  std::function<void(TFFmpeg& task)> OnTerminate;
  // The start of its run (the component's DoStart), raised on the run's thread before the run.
  std::function<void(TFFmpeg& task)> OnStart;
  // StopAll's share: a running task is asked to stop (and let go on if halted); a task not
  // started yet reports its end from a thread of its own.
  void RequestStop();
  // Before the task is freed: it never starts any more, a running one is asked to stop and let
  // go on if halted.
  void PrepareForDeletion();
  // Waits for every thread started for this task (but the calling one, should it be one).
  void JoinThreads();
  // True while the calling thread runs code of this task (its conversion, its refusal or the report
  // of its end), so freeing the task here would pull it from under that code.
  bool RunsOnThisThread() const;

  // Taken out of the task list by its own thread (a handler deleting its task): it raises no more
  // events and its end is not counted in the batch; the component frees it once its thread is done.
  std::atomic<bool> Retired{false};

 private:
  std::unique_ptr<TFFmpegThread> run_thread_;
  std::unique_ptr<TDoTerminateThread> terminate_thread_;
  std::atomic<bool> stopped_before_start_{false};
  // Set once StartTranscode has taken the task (to run it or to refuse it): from then on the run
  // or the refusal reports the task's end, never RequestStop.
  std::atomic<bool> taken_{false};
};

// The ordered task list. Position = TaskIndex; deleting renumbers the tasks behind. Its own lock
// guards the list itself (not the tasks): a leaf lock, taken inside any other, so the log
// receiver can look a task up while the list changes under a component's EventLock.
class TFFmpegList {
 public:
  int Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(items_.size());
  }
  TFFmpeg& operator[](int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return *items_.at(static_cast<size_t>(index));
  }
  TFFmpeg* Get(int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index >= 0 && index < static_cast<int>(items_.size()) ? items_[static_cast<size_t>(index)].get() : nullptr;
  }
  // Appends and writes the new position into TaskIndex; returns it.
  int Add(std::unique_ptr<TFFmpeg> task);
  // Takes the task out of the list (renumbering those behind it) and hands it to the caller.
  std::unique_ptr<TFFmpeg> Extract(int index);
  // Takes every task out.
  std::vector<std::unique_ptr<TFFmpeg>> ExtractAll();
  // First task in list order whose TaskThreadId is `id` and that has not ended; null if none.
  TFFmpeg* FindByThreadId(std::thread::id id) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<TFFmpeg>> items_;
};

// Date-time of the window system (days since 30 December 1899, local time) to seconds since
// 1 January 1970 UTC, with `bias_minutes` the time-zone bias (UTC = local time + bias).
int64_t DateTimeToUnixSeconds(double date_time, int bias_minutes);
// The current time-zone bias in minutes and the current local date-time.
int CurrentTimeZoneBias();
double LocalDateTimeNow();

}  // namespace tessivane
