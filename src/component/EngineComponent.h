// The engine component: the one door through which the window and the command line reach the
// transcoding engine. It owns a list of tasks (one TFFmpeg engine per input/output pair), applies
// the option records to them, runs them on worker threads of their own and delivers what the
// engine reports through five events.
//
// Calling order: LoadLibraries once; per batch RemoveAllTasks, then per file NewTask followed by
// SetTaskOutput on the index NewTask returned (DeleteTask a task whose SetTaskOutput failed);
// StartTasks(N); while it runs PauseAll / ResumeAll / StopAll. Every operation is called on ONE
// thread, the caller's ("window") thread. A batch is started once, on freshly created tasks.
//
// Events are raised on the thread that runs the task: a worker thread for StartTasks(N >= 1), the
// caller's thread for N <= 0 (then through the dispatcher, see TDispatcher). The end of the batch
// is OnTerminate(-1, true, false, "") and comes once, after every task has reported its own end.
// OnLog, OnProgress, OnStart and OnTerminate are serialised by the component's EventLock; the two hook
// events are not. Handlers that touch a user interface must hand the work to its thread; handlers
// must not call back into the component, and OnTerminate handlers must not throw. Set the
// handlers while no task runs.
//
// No Qt here: the window supplies a TDispatcher built on its own event loop; the CLI and the
// tests use TLoopDispatcher.
//
// Ownership: the component owns its tasks and its probe. Pointers and references it hands out
// (Task(i), AVProbe()) stay valid until the task is deleted, the tasks are removed, or the
// component is destroyed; the bitmap of OnCustomHook belongs to the task's engine and is valid
// during the call (a QImage of format BGR888 may wrap its Pixels without copying). The dispatcher given to
// SetDispatcher is not owned and must outlive the component.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "component/OptionRecords.h"
#include "engine/CustomFFmpeg.h"

namespace tessivane {

class TFFmpeg;
class TFFmpegList;
class TAVProbe;

enum TLogLevel : int { llQuiet = 0, llError = 1, llInfo = 2, llDebug = 3, llAll = 4 };

// Thread priority of the workers: 0 idle, 1 lowest, 2 below normal, 3 normal. On Linux these are
// nice values of the worker thread (19, 10, 5, unchanged); where the system refuses, the thread
// keeps its priority.
using TConvertPriority = int;

// THookAction (haContinue, haIgnore, haStop) and THookBitmap (the 24-bit B, G, R picture of the
// custom hook, rows Stride bytes apart, with its CanvasLock held by the engine during the call)
// come from the engine (engine/CustomFFmpeg.h).

// ---- events (argument names are part of the interface)
using TBeforeHookEvent = std::function<void(int AIndex, int64_t APTS, THookAction& AHookAction)>;
using TCustomHookEvent = std::function<void(int AIndex, THookBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                            bool& AUpdate, bool& AStopHook)>;
using TLogEvent = std::function<void(int AIndex, TLogLevel ALogLevel, const std::string& AMsg)>;
using TProgressEvent = std::function<void(int AIndex, int AFrameNumber, int AFPS, int ACurrentDuration, float AQuality,
                                          float ABitRate, int64_t ACurrentSize, int ATotalOutputDuration)>;
using TTerminateEvent = std::function<void(int AIndex, bool AFinished, bool AException, const std::string& AMessage)>;
// A task's run begins (on the thread that runs it, before its first progress report).
using TStartEvent = std::function<void(int AIndex)>;

// Runs a callback later on the caller's ("window") thread. StartTasks(N <= 0) uses it to start
// each task 100 ms after the previous one ended. Post may be called from any thread.
class TDispatcher {
 public:
  virtual ~TDispatcher() = default;
  virtual void Post(std::function<void()> f, int delay_ms) = 0;
};

// A dispatcher without a window system: callbacks wait in a queue until the owning thread runs
// them with RunPending or RunUntil. Thread-safe.
class TLoopDispatcher : public TDispatcher {
 public:
  void Post(std::function<void()> f, int delay_ms) override;

  // Runs every callback that is due now; returns how many ran.
  int RunPending();
  // Runs callbacks as they fall due until `done()` is true (checked after each callback and
  // whenever woken) or `timeout_ms` has passed. Returns done().
  bool RunUntil(const std::function<bool()>& done, int timeout_ms);
  // Wakes a thread waiting in RunUntil so it checks `done()` again (call after changing what it
  // tests from another thread).
  void Wake();
  bool Empty() const;

 private:
  struct Item {
    std::chrono::steady_clock::time_point due;
    uint64_t seq;
    std::function<void()> f;
  };
  bool PopDue(std::function<void()>& f);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Item> items_;
  uint64_t next_seq_ = 0;
};

class TCustomEngineComponent {
 public:
  TCustomEngineComponent();
  virtual ~TCustomEngineComponent();
  TCustomEngineComponent(const TCustomEngineComponent&) = delete;
  TCustomEngineComponent& operator=(const TCustomEngineComponent&) = delete;

  // ---- task list (window thread)
  // Loads the media libraries for the whole process (once) and installs the log receiver.
  bool LoadLibraries(const std::string& LibraryFolder, bool VersionedNames);
  // Frees every task (asking running ones to stop and waiting for them), clears LastError.
  void RemoveAllTasks();
  // Frees the task at Index (stopping and waiting for it) and renumbers the tasks behind it.
  // An index outside the list is ignored. A handler may delete the task it reports on, and no
  // other, on that task's thread: the task leaves the list at once, raises no further event, its
  // end is not counted in the batch (which still waits for it), and it is freed once its thread has
  // returned from it (by a later call on the caller's thread, at the latest RemoveAllTasks or
  // destruction).
  void DeleteTask(int Index);
  // Creates a task, applies the input record (may be null) and opens the input. Returns the new
  // task's index, or -1 with the reason in LastError. A record whose FileName is empty gets
  // FileName written into it.
  int NewTask(const std::string& FileName, TInputOptions* Options);
  // Applies the output record (may be null) to the task and creates its output file. False with
  // the reason in LastError; the task then stays in the list for the caller to delete. An Index
  // outside the list throws std::out_of_range.
  bool SetTaskOutput(int Index, const std::string& FileName, TOutputOptions* Options);
  std::string LastError() const;
  int TaskCount() const;
  // The task at Index (throws std::out_of_range). Owned by the component.
  TFFmpeg& Task(int Index);
  // The first task in list order that runs on thread `id` and has not ended; null if none.
  // Called by the log receiver under the LiveComponents lock, from any thread.
  TFFmpeg* FindTaskByThreadId(std::thread::id id) const;

  // ---- running (window thread)
  // At most N tasks at once, each on its own worker thread; N <= 0: one at a time on the
  // caller's thread, each started 100 ms (through the dispatcher) after the previous one ended.
  void StartTasks(int N);
  // No further starts; running tasks are asked to stop (they still write their trailers);
  // tasks not started yet are reported ended (AFinished false).
  void StopAll();
  // Halts every running worker at its next pause point / lets every halted worker go on.
  void PauseAll();
  void ResumeAll();

  // The dispatcher for StartTasks(N <= 0); null restores the built-in TLoopDispatcher.
  void SetDispatcher(TDispatcher* dispatcher);
  // The built-in dispatcher; with it the caller runs the delayed starts through RunPending or
  // RunUntil on its own thread.
  TLoopDispatcher& DefaultDispatcher();

  // The media probe owned by the component (window thread only).
  TAVProbe& AVProbe();

  // Batch bookkeeping (for diagnostics and tests).
  int NextTaskIndex() const;
  int MaxRunning() const;
  int TerminatedCount() const;
  int PendingCount() const;

  // ---- the five notifications the engine raises (called on the thread that runs the task;
  // Task may be null where no task is meant). Each raises the event of the same name.
  virtual void DoBeforeHook(TFFmpeg* Task, int64_t APTS, THookAction& AHookAction);
  virtual void DoCustomHook(TFFmpeg* Task, THookBitmap* ABitmap, int AFrameNumber, int64_t APTS, bool& AUpdate,
                            bool& AStopHook);
  // ALevel is the engine's level: -1 failure that ends a run, 0 error or warning, 1 information,
  // 2 debug, 3 and above everything; mapped onto TLogLevel.
  virtual void DoLog(TFFmpeg* Task, int ALevel, const std::string& AMsg);
  virtual void DoProgress(TFFmpeg* Task, int AFrameNumber, int AFPS, int ACurrentDuration, float AQuality,
                          float ABitRate, int64_t ACurrentSize, int ATotalOutputDuration);
  virtual void DoTerminate(TFFmpeg* Task);
  virtual void DoStart(TFFmpeg* Task);

  // The engine level DoLog maps to TLogLevel: below 0 llQuiet, 0..3 llError..llAll, above llAll.
  static TLogLevel MapLogLevel(int ALevel);

 protected:
  // ---- properties (published by TEngineComponent)
  TLogLevel LogLevel() const;
  void SetLogLevel(TLogLevel Value);
  int ProgressInterval() const;
  void SetProgressInterval(int Value);  // values <= 100 store 100
  TConvertPriority ThreadPriority() const;
  void SetThreadPriority(TConvertPriority Value);
  // Codec threads per task (the engine's `threads` setting), default 1; kAutoThreads (0) leaves
  // them to the engine's thread policy, each running task taking an equal share of the usable
  // cores (StartTasks(N): N tasks at once, or as many as there are when fewer); values below 0
  // store 1.
  int Threads() const;
  void SetThreads(int Value);
  // The run of every new task (the engine's `pipeline` setting): 1 pipelined, 0 serial; by
  // default the engine's default (kPipelinedWhenCoresAllow unless TESSIVANE_PIPELINE says: a
  // task pipelined when its share of the cores holds the pipelined run's threads).
  int Pipeline() const;
  void SetPipeline(int Value);
  // The cores the running tasks share under the thread policy: at most this many of the usable
  // ones (a scheduler's allocation that no affinity mask shows); 0, the default, every usable core.
  int CoreShare() const { return core_share_.load(); }
  void SetCoreShare(int Value) { core_share_ = Value > 0 ? Value : 0; }
  std::string Version() const { return "2.0b"; }
  const std::string& About() const { return about_; }
  void SetAbout(const std::string& Value) { about_ = Value; }

  TBeforeHookEvent OnBeforeHook;
  TCustomHookEvent OnCustomHook;
  TLogEvent OnLog;
  TProgressEvent OnProgress;
  TTerminateEvent OnTerminate;
  TStartEvent OnStart;

 private:
  class TEventGuard;
  // `field` read under the EventLock.
  template <typename T>
  T ReadUnderEventLock(const T& field) const;

  void StartNextTask();
  void StartTask(int Index);
  void StartDelayedTask(int Index, uint64_t Serial);
  void ForgetDeletedTask(int Index, TFFmpeg& task);
  void RaiseBatchEnd();
  void ConnectTask(TFFmpeg& task);
  void ChooseHookMode(TFFmpeg& task);
  void FreeTasks();
  // Joins and frees the tasks deleted from their own threads whose code has returned since;
  // nothing while this thread holds an EventLock (the joins may need it).
  void ReapRetiredTasks();

  std::string about_;
  std::string last_error_;
  std::atomic<int> log_level_{llInfo};
  std::atomic<int> progress_interval_{500};
  std::atomic<int> thread_priority_{3};
  std::atomic<int> threads_{1};
  std::atomic<int> pipeline_{DefaultPipeline()};
  std::atomic<int> core_share_{0};

  // EventLock: serialises OnLog, OnProgress, OnTerminate and the start of the next task. It is
  // recursive because a task refused at its start reports its end on the thread that started it.
  mutable std::recursive_mutex event_lock_;
  std::atomic<bool> clear_log_buffers_{false};
  std::atomic<bool> destroying_{false};  // no events are raised once destruction has begun

  std::unique_ptr<TFFmpegList> tasks_;
  // Tasks deleted from their own threads, out of the list, until ReapRetiredTasks frees them.
  std::mutex retired_lock_;
  std::vector<std::unique_ptr<TFFmpeg>> retired_;
  std::unique_ptr<TAVProbe> probe_;

  int next_task_index_ = -1;
  int max_running_ = 0;
  int terminated_count_ = 0;
  int pending_count_ = 0;
  bool batch_ended_ = false;  // the batch's OnTerminate(-1) has been raised
  int awaited_ends_ = 0;      // tasks deleted from their own threads whose end is still to come

  std::unique_ptr<TLoopDispatcher> default_dispatcher_;
  TDispatcher* dispatcher_ = nullptr;
  // Delayed starts posted to the dispatcher hold this weakly, so a start that falls due after
  // the component is gone does nothing.
  std::shared_ptr<TCustomEngineComponent*> alive_;
};

// The published component: properties and events of TCustomEngineComponent made public.
class TEngineComponent : public TCustomEngineComponent {
 public:
  using TCustomEngineComponent::About;
  using TCustomEngineComponent::LogLevel;
  using TCustomEngineComponent::ProgressInterval;
  using TCustomEngineComponent::SetAbout;
  using TCustomEngineComponent::SetLogLevel;
  using TCustomEngineComponent::SetProgressInterval;
  using TCustomEngineComponent::SetThreadPriority;
  using TCustomEngineComponent::SetThreads;
  using TCustomEngineComponent::Pipeline;
  using TCustomEngineComponent::SetPipeline;
  using TCustomEngineComponent::CoreShare;
  using TCustomEngineComponent::SetCoreShare;
  using TCustomEngineComponent::ThreadPriority;
  using TCustomEngineComponent::Threads;
  using TCustomEngineComponent::Version;

  using TCustomEngineComponent::OnBeforeHook;
  using TCustomEngineComponent::OnCustomHook;
  using TCustomEngineComponent::OnLog;
  using TCustomEngineComponent::OnProgress;
  using TCustomEngineComponent::OnTerminate;
  using TCustomEngineComponent::OnStart;
};

}  // namespace tessivane
