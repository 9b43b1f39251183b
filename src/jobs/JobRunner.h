// The job runner: the one place where a job record becomes a task. It keeps the component's order
// of calls (NewTask with the input record, the typed engine choices on the task's engine, the
// output record, SetTaskOutput; DeleteTask when the output is refused) and knows which job each
// task index stands for, so that events are reported per job id.
//
// TJobTasks is the task list it fills: the engine component (TComponentJobTasks below), or the
// window's engine interface (workspace/JobEngine.h), which tests replace with their own. Every
// call is made on the thread that owns the task list (the caller's thread); JobOfTask may be
// called from the tasks' events while no task is added or deleted.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "component/FFmpegTask.h"
#include "component/OptionRecords.h"
#include "jobs/JobRecord.h"

namespace tessivane {
class TCustomFFmpeg;
class TEngineComponent;
}  // namespace tessivane

namespace tessivane::jobs {

class TJobTasks {
 public:
  virtual ~TJobTasks() = default;
  virtual void RemoveAllTasks() = 0;
  virtual void DeleteTask(int index) = 0;
  // The new task's index, or a negative value when the input cannot be opened.
  virtual int NewTask(const std::string& file_name, TInputOptions* options) = 0;
  // False when the output cannot be set up.
  virtual bool SetTaskOutput(int index, const std::string& file_name, TOutputOptions* options) = 0;
  virtual std::string LastError() const = 0;
  // The engine of task `index` between NewTask and SetTaskOutput, for the job's typed engine
  // choices; null for a task list without engines of its own.
  virtual TCustomFFmpeg* TaskEngine(int index) {
    (void)index;
    return nullptr;
  }
};

// How far the set-up of a job's task came.
struct TJobSetup {
  enum class TStage {
    kReady,          // the task is set up and waits for its start
    kInputRefused,   // NewTask refused the input (Message: the reason); there is no task
    kBuildFailed,    // the output record could not be built (Message: why); the task stays
    kOutputRefused,  // the engine choices or SetTaskOutput refused (Message); the task is deleted
  };
  TStage Stage = TStage::kInputRefused;
  int Task = -1;          // kReady, kBuildFailed: the task's index
  std::string Message;    // the reason of a refusal
  TOutputOptions Output;  // the output record as SetTaskOutput left it (kReady, kOutputRefused)
  // What the output leaves out that the job asked for (kReady): an audio track language the
  // source lacks, a subtitle stream its container cannot take.
  std::vector<std::string> Warnings{};

  bool Ready() const { return Stage == TStage::kReady; }
};

class TJobRunner {
 public:
  explicit TJobRunner(TJobTasks& tasks) : tasks_(tasks) {}
  TJobRunner(const TJobRunner&) = delete;
  TJobRunner& operator=(const TJobRunner&) = delete;

  // Sets up the task of `job` at the end of the task list.
  TJobSetup Prepare(const TJobRecord& job);
  // Deletes task `index` (one whose set-up came to kBuildFailed, for a caller that drops it).
  void DeleteTask(int index);
  // Frees every task (RemoveAllTasks) and forgets their jobs.
  void RemoveAllTasks();

  // The job that task `index` runs; none for an index the runner did not set up.
  std::optional<TJobId> JobOfTask(int index) const;
  TJobTasks& Tasks() { return tasks_; }

 private:
  TJobTasks& tasks_;
  std::vector<TJobId> task_jobs_;  // by task index, as the task list shifts
};

// Applies the typed engine choices through the engine's option rows, in the order the option lines
// of a command line would give them. Throws the rows' refusals.
void ApplyEngineChoices(TCustomFFmpeg& engine, const TEngineChoices& choices);

// ---- the engine component as a job task list, with events per job

// One progress report of a job.
struct TJobProgress {
  int FrameNumber = 0;
  int Fps = 0;
  int CurrentDurationMs = 0;
  float Quality = 0;
  float Bitrate = 0;
  int64_t CurrentSize = 0;
  int TotalOutputDurationMs = 0;
  bool Measuring = false;  // the loudness pass reads the source before the conversion
};

// The end of a job: the component's end report and the task's outcome record.
struct TJobEnd {
  bool Finished = false;
  bool Exception = false;
  std::string Message;
  const TFFmpeg::TTaskOutcome* Outcome = nullptr;
};

struct TJobEvents {
  std::function<void(TJobId)> Started;
  std::function<void(TJobId, const TJobProgress&)> Progress;
  std::function<void(TJobId, const TJobEnd&)> Ended;
  std::function<void()> BatchEnded;  // every task of the batch has reported its end
};

class TComponentJobTasks final : public TJobTasks {
 public:
  explicit TComponentJobTasks(TEngineComponent& component) : component_(component) {}
  void RemoveAllTasks() override;
  void DeleteTask(int index) override;
  int NewTask(const std::string& file_name, TInputOptions* options) override;
  bool SetTaskOutput(int index, const std::string& file_name, TOutputOptions* options) override;
  std::string LastError() const override;
  TCustomFFmpeg* TaskEngine(int index) override;

 private:
  TEngineComponent& component_;
};

// A runner on the engine component: connects the component's OnStart, OnProgress and OnTerminate
// to `events` by job id for its life (set it up while no task runs; it disconnects them when it
// goes).
class TComponentJobRunner {
 public:
  TComponentJobRunner(TEngineComponent& component, TJobEvents events);
  ~TComponentJobRunner();
  TComponentJobRunner(const TComponentJobRunner&) = delete;
  TComponentJobRunner& operator=(const TComponentJobRunner&) = delete;

  TJobRunner& Runner() { return runner_; }
  TJobSetup Prepare(const TJobRecord& job) { return runner_.Prepare(job); }
  void DeleteTask(int index) { runner_.DeleteTask(index); }
  void RemoveAllTasks() { runner_.RemoveAllTasks(); }

 private:
  TEngineComponent& component_;
  TComponentJobTasks tasks_;
  TJobRunner runner_;
  TJobEvents events_;
};

// True while task `task` runs its measuring pass (the loudness pass before the conversion).
bool TaskMeasuring(const TFFmpeg& task);

// Applies a record's batch settings to the component (before its tasks start).
void ApplyBatchSettings(TEngineComponent& component, const TBatchSettings& settings);

}  // namespace tessivane::jobs
