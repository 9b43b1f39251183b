/*
 * Sets up tasks from job records and reports the component's events under job ids. Prepare creates
 * the task, notes its job in task_jobs_, builds the output options, applies the engine choices and
 * sets the output. The list task_jobs_ runs parallel to the task list, so deletions have to go
 * through TJobRunner to keep both in step. TComponentJobRunner ties this to an engine component
 * and translates task indexes in its event handlers.
 */
#include "jobs/JobRunner.h"

#include <exception>
#include <utility>

#include "component/EngineComponent.h"
#include "engine/CustomFFmpeg.h"

namespace tessivane::jobs {

TJobSetup TJobRunner::Prepare(const TJobRecord& job) {
  TJobSetup setup;
  TInputOptions input = TaskInputOptions(job);
  const int index = tasks_.NewTask(job.Source, &input);
  if (index < 0) {
    setup.Stage = TJobSetup::TStage::kInputRefused;
    setup.Message = tasks_.LastError();
    return setup;
  }
  // The component appends: the new task's index is the end of the list.
  if (static_cast<std::size_t>(index) >= task_jobs_.size()) task_jobs_.resize(static_cast<std::size_t>(index) + 1);
  // Noted before the steps that can fail, so that DeleteTask finds an entry to remove with the
  // task.
  task_jobs_[static_cast<std::size_t>(index)] = job.Id;
  setup.Task = index;
  try {
    setup.Output = TaskOutputOptions(job);
  } catch (const std::exception& e) {
    // The task and its entry stay, and setup.Task names it; the caller drops it through
    // DeleteTask.
    setup.Stage = TJobSetup::TStage::kBuildFailed;
    setup.Message = e.what();
    return setup;
  }
  // Stays false when an engine choice or SetTaskOutput throws, so an exception and a plain refusal
  // share the clean-up below.
  bool output_set = false;
  try {
    // A job without engine choices skips this, which lets it run on a task list whose TaskEngine
    // gives null.
    if (job.Engine.Any()) {
      TCustomFFmpeg* engine = tasks_.TaskEngine(index);
      if (!engine) throw std::logic_error("the tasks of this runner take no engine choices");
      ApplyEngineChoices(*engine, job.Engine);
    }
    output_set = tasks_.SetTaskOutput(index, job.Output, &setup.Output);
    // Read before the task is deleted below, so the deletion cannot replace the reason.
    if (!output_set) setup.Message = tasks_.LastError();
    if (const TCustomFFmpeg* engine = tasks_.TaskEngine(index); output_set && engine) setup.Warnings = engine->OutputWarnings;
  } catch (const std::exception& e) {
    setup.Message = e.what();
  }
  if (!output_set) {
    setup.Stage = TJobSetup::TStage::kOutputRefused;
    DeleteTask(index);
    setup.Task = -1;
    return setup;
  }
  setup.Stage = TJobSetup::TStage::kReady;
  return setup;
}

// Erasing the entry shifts later jobs down as the task list does: with jobs 7, 8, 9 at indexes 0,
// 1, 2, deleting index 1 leaves 9 at index 1. An index outside task_jobs_ is still handed to the
// task list.
void TJobRunner::DeleteTask(int index) {
  tasks_.DeleteTask(index);
  if (index >= 0 && static_cast<std::size_t>(index) < task_jobs_.size())
    task_jobs_.erase(task_jobs_.begin() + index);
}

void TJobRunner::RemoveAllTasks() {
  tasks_.RemoveAllTasks();
  task_jobs_.clear();
}

std::optional<TJobId> TJobRunner::JobOfTask(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= task_jobs_.size()) return std::nullopt;
  return task_jobs_[static_cast<std::size_t>(index)];
}

// Writes a row only for a choice that was made; the others keep what the engine has. Prepare calls
// it before SetTaskOutput and turns a thrown refusal into kOutputRefused.
void ApplyEngineChoices(TCustomFFmpeg& engine, const TEngineChoices& choices) {
  if (choices.Metadata == TMetadataChoice::kStrip) engine.SetRowInteger("strip_metadata", 1);
  if (choices.Metadata == TMetadataChoice::kCarry) engine.SetRowInteger("carry_metadata", 1);
  if (choices.DateFromFile) engine.SetRowInteger("date_from_file", 1);
  if (choices.CopyCompatible) engine.SetRowInteger("copy_compatible", 1);
  // The ceiling is written only along with a loudness, so TruePeak alone has no effect.
  if (choices.Loudness) {
    engine.SetRowDecimal("loudness", *choices.Loudness);
    engine.SetRowDecimal("true_peak", choices.TruePeak);
  }
  if (!choices.AudioTracks.empty()) engine.SetRowText("audio_tracks", choices.AudioTracks);
  // "forced" and the burn choices are not written here: ChooseSourceTracks has already resolved
  // them into the burn fields used below.
  if (choices.Subtitles == "none" || choices.Subtitles == "copy") engine.SetRowText("subtitles", choices.Subtitles);
  if (choices.Subtitles == "copy")
    for (const std::string& file : choices.SubtitleFiles) engine.SetRowText("subtitle_file", file);
  // The burning into the picture is the engine's picture step: the stream or file chosen for
  // this source, by the engine's own option names.
  if (choices.BurnStream >= 0) engine.SetOption("burn_subtitles", std::to_string(choices.BurnStream));
  if (!choices.BurnFile.empty()) engine.SetOption("burn_subtitles_file", choices.BurnFile);
  if (choices.BurnForcedOnly) engine.SetOption("burn_forced_only", "1");
}

// ---- the component

void TComponentJobTasks::RemoveAllTasks() { component_.RemoveAllTasks(); }
void TComponentJobTasks::DeleteTask(int index) { component_.DeleteTask(index); }
int TComponentJobTasks::NewTask(const std::string& file_name, TInputOptions* options) {
  return component_.NewTask(file_name, options);
}
bool TComponentJobTasks::SetTaskOutput(int index, const std::string& file_name, TOutputOptions* options) {
  return component_.SetTaskOutput(index, file_name, options);
}
std::string TComponentJobTasks::LastError() const { return component_.LastError(); }
TCustomFFmpeg* TComponentJobTasks::TaskEngine(int index) {
  // The range check gives null for an index without a task, which Prepare reports as a refusal if
  // the job has engine choices.
  if (index < 0 || index >= component_.TaskCount()) return nullptr;
  return &component_.Task(index);
}

bool TaskMeasuring(const TFFmpeg& task) { return task.RunPhase == TCustomFFmpeg::rpMeasure; }

void ApplyBatchSettings(TEngineComponent& component, const TBatchSettings& settings) {
  // 0: the engine's thread policy, the jobs running at once sharing the cores.
  component.SetThreads(settings.Threads > 0 ? settings.Threads : kAutoThreads);
  // With -1 no call is made, so the component keeps its present pipeline setting, while the thread
  // count above is set each time.
  if (settings.Pipeline >= 0) component.SetPipeline(settings.Pipeline);
}

// The handlers capture this, so the runner must stay at its address while connected. Each looks up
// the job and tests the callback first, since calling an empty std::function throws.
TComponentJobRunner::TComponentJobRunner(TEngineComponent& component, TJobEvents events)
    : component_(component), tasks_(component), runner_(tasks_), events_(std::move(events)) {
  component_.OnStart = [this](int AIndex) {
    if (const auto job = runner_.JobOfTask(AIndex); job && events_.Started) events_.Started(*job);
  };
  component_.OnProgress = [this](int AIndex, int AFrameNumber, int AFPS, int ACurrentDuration, float AQuality,
                                 float ABitrate, int64_t ACurrentSize, int ATotalOutputDuration) {
    if (const auto job = runner_.JobOfTask(AIndex); job && events_.Progress)
      events_.Progress(*job, TJobProgress{AFrameNumber, AFPS, ACurrentDuration, AQuality, ABitrate, ACurrentSize,
                                          ATotalOutputDuration, TaskMeasuring(component_.Task(AIndex))});
  };
  component_.OnTerminate = [this](int AIndex, bool AFinished, bool AException, const std::string& AMessage) {
    // A negative index stands for the end of the whole batch and has no job to look up.
    if (AIndex < 0) {
      if (events_.BatchEnded) events_.BatchEnded();
      return;
    }
    // Outcome points into the task itself, so a receiver that needs it after the task is deleted
    // must copy it.
    if (const auto job = runner_.JobOfTask(AIndex); job && events_.Ended)
      events_.Ended(*job, TJobEnd{AFinished, AException, AMessage, &component_.Task(AIndex).Outcome});
  };
}

// Tasks are removed while the handlers are still connected and the members still alive, so an
// event raised during removal would find both.
TComponentJobRunner::~TComponentJobRunner() {
  // No task is left; the handlers refer to this runner, which is about to go.
  component_.RemoveAllTasks();
  component_.OnProgress = nullptr;
  component_.OnTerminate = nullptr;
  component_.OnStart = nullptr;
}

}  // namespace tessivane::jobs
