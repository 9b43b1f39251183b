// The job runner: the order of the component's calls, the jobs of shifting task indexes, and real
// runs of records (one read back from its JSON, one given as option lines) to the same bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "component/EngineComponent.h"
#include "jobs/JobJson.h"
#include "jobs/JobRecord.h"
#include "jobs/JobRunner.h"
#include "profiles/JobSettings.h"
#include "support/Fixtures.h"

namespace tessivane::jobs {
namespace {

// A task list that writes down every call; inputs named "refused..." and outputs named
// "refused..." are refused.
class TRecordingTasks final : public TJobTasks {
 public:
  void RemoveAllTasks() override {
    calls.push_back("RemoveAllTasks");
    tasks.clear();
  }
  void DeleteTask(int index) override {
    calls.push_back("DeleteTask " + std::to_string(index));
    tasks.erase(tasks.begin() + index);
  }
  int NewTask(const std::string& file_name, TInputOptions* options) override {
    calls.push_back("NewTask " + file_name + " " + options->FileName + " start=" + std::to_string(options->StartTime));
    if (file_name.rfind("refused", 0) == 0) {
      error = "cannot open " + file_name;
      return -1;
    }
    tasks.push_back(file_name);
    return static_cast<int>(tasks.size()) - 1;
  }
  bool SetTaskOutput(int index, const std::string& file_name, TOutputOptions* options) override {
    calls.push_back("SetTaskOutput " + std::to_string(index) + " " + file_name + " " + options->ExtraOptions);
    if (file_name.rfind("refused", 0) == 0) {
      error = "cannot write " + file_name;
      return false;
    }
    return true;
  }
  std::string LastError() const override { return error; }

  std::vector<std::string> calls;
  std::vector<std::string> tasks;
  std::string error;
};

TJobRecord RawJob(TJobId id, const std::string& source, const std::string& output) {
  TJobRecord job;
  job.Id = id;
  job.Source = source;
  job.Output = output;
  job.OutputOptionLines = "vcodec=mpeg4\n";
  return job;
}

TEST(JobRunner, KeepsTheOrderOfCallsAndTheJobOfEveryTask) {
  TRecordingTasks tasks;
  TJobRunner runner(tasks);
  const TJobSetup first = runner.Prepare(RawJob(10, "a.avi", "a.mp4"));
  const TJobSetup refused_input = runner.Prepare(RawJob(11, "refused.avi", "b.mp4"));
  const TJobSetup refused_output = runner.Prepare(RawJob(12, "c.avi", "refused.mp4"));
  const TJobSetup last = runner.Prepare(RawJob(13, "d.avi", "d.mp4"));

  EXPECT_EQ(first.Stage, TJobSetup::TStage::kReady);
  EXPECT_EQ(first.Task, 0);
  EXPECT_EQ(refused_input.Stage, TJobSetup::TStage::kInputRefused);
  EXPECT_EQ(refused_input.Message, "cannot open refused.avi");
  EXPECT_EQ(refused_input.Task, -1);
  EXPECT_EQ(refused_output.Stage, TJobSetup::TStage::kOutputRefused);
  EXPECT_EQ(refused_output.Message, "cannot write refused.mp4");
  EXPECT_EQ(refused_output.Task, -1);
  EXPECT_EQ(last.Task, 1);
  const std::vector<std::string> calls = {
      "NewTask a.avi a.avi start=0",       "SetTaskOutput 0 a.mp4 vcodec=mpeg4\n",
      "NewTask refused.avi refused.avi start=0", "NewTask c.avi c.avi start=0",
      "SetTaskOutput 1 refused.mp4 vcodec=mpeg4\n", "DeleteTask 1",
      "NewTask d.avi d.avi start=0",       "SetTaskOutput 1 d.mp4 vcodec=mpeg4\n"};
  EXPECT_EQ(tasks.calls, calls);
  EXPECT_EQ(runner.JobOfTask(0), TJobId{10});
  EXPECT_EQ(runner.JobOfTask(1), TJobId{13});
  EXPECT_EQ(runner.JobOfTask(2), std::nullopt);
  EXPECT_EQ(runner.JobOfTask(-1), std::nullopt);

  // Deleting a task moves the later tasks down; their jobs go with them.
  runner.DeleteTask(0);
  EXPECT_EQ(runner.JobOfTask(0), TJobId{13});
  EXPECT_EQ(runner.JobOfTask(1), std::nullopt);
  runner.RemoveAllTasks();
  EXPECT_EQ(runner.JobOfTask(0), std::nullopt);
}

TEST(JobRunner, ABuildFailureLeavesTheTaskAndEngineChoicesNeedAnEngine) {
  TRecordingTasks tasks;
  TJobRunner runner(tasks);
  // A combo item without a number part: the profile's builder refuses it.
  TJobRecord broken = RawJob(1, "a.avi", "a.mp4");
  broken.Format = "iPhone (*.mp4)";
  broken.OutputType = "MP4";
  broken.Choices[static_cast<std::size_t>(profiles::ComboId::SamplingRate)] = "many";
  const TJobSetup built = runner.Prepare(broken);
  EXPECT_EQ(built.Stage, TJobSetup::TStage::kBuildFailed);
  EXPECT_EQ(built.Task, 0);
  EXPECT_EQ(built.Message, "'' is not a valid integer value");
  EXPECT_EQ(tasks.tasks.size(), 1u);
  EXPECT_EQ(runner.JobOfTask(0), TJobId{1});

  TJobRecord flagged = RawJob(2, "b.avi", "b.mp4");
  flagged.Engine.CopyCompatible = true;
  const TJobSetup refused = runner.Prepare(flagged);
  EXPECT_EQ(refused.Stage, TJobSetup::TStage::kOutputRefused);
  EXPECT_EQ(refused.Message, "the tasks of this runner take no engine choices");
  EXPECT_EQ(tasks.tasks.size(), 1u) << "the refused task is deleted";
}

// ---- real runs

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TBatchRun {
  std::vector<std::string> events;
  std::vector<TJobSetup::TStage> stages;
  std::vector<bool> written;
};

// Runs `jobs` as one batch through a runner on a fresh component.
TBatchRun RunBatch(const std::vector<TJobRecord>& jobs) {
  TBatchRun run;
  TEngineComponent component;
  EXPECT_TRUE(component.LoadLibraries("", true)) << component.LastError();
  std::mutex mutex;
  std::condition_variable cv;
  bool ended = false;
  TJobEvents events;
  events.Started = [&](TJobId id) {
    std::lock_guard lock(mutex);
    run.events.push_back("started " + std::to_string(id));
  };
  events.Ended = [&](TJobId id, const TJobEnd& end) {
    std::lock_guard lock(mutex);
    run.events.push_back("ended " + std::to_string(id) + (end.Finished ? " finished" : "") +
                         (end.Exception ? " " + end.Message : ""));
    run.written.push_back(end.Outcome->OutputWritten && end.Outcome->Finished && !end.Outcome->Failed);
  };
  events.BatchEnded = [&] {
    std::lock_guard lock(mutex);
    ended = true;
    cv.notify_all();
  };
  TComponentJobRunner runner(component, std::move(events));
  ApplyBatchSettings(component, jobs.front().Batch);
  bool any = false;
  for (const TJobRecord& job : jobs) {
    const TJobSetup setup = runner.Prepare(job);
    run.stages.push_back(setup.Stage);
    any = any || setup.Ready();
  }
  if (!any) return run;
  component.StartTasks(1);
  std::unique_lock lock(mutex);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return ended; }));
  return run;
}

// A job as the command line builds it: a format, its settings, the engine flags.
TJobRecord ConvertJob(TJobId id, const std::string& source, const std::string& output) {
  const profiles::TheAVCodec& entry = profiles::FindProfileFormat("iPhone (*.mp4)");
  profiles::ProfileState state = profiles::ProfileStateFor(entry);
  TBatchChoices choices;
  choices.Format = &entry;
  choices.State = &state;
  choices.Aspect = profiles::AspectChoice::kOriginal;
  choices.AudioVolume = 255;
  choices.Engine.Metadata = TMetadataChoice::kCarry;
  choices.Engine.Loudness = EngineHundredths(-16.004);
  choices.Engine.TruePeak = EngineHundredths(-1.5);
  choices.Batch.Threads = 1;
  choices.Batch.Pipeline = 0;
  return BuildJobRecord(id, source, TSourceFacts{true, 320, 240, 4.0 / 3.0, 25, 1, 2'000'000}, output, choices);
}

TEST(JobRunnerRun, ARecordReadBackFromItsJsonRunsToTheSameBytes) {
  testing::RequireLibraries();
  const std::string source = testing::FixturePath("h264_aac.mp4");
  const TJobRecord job = ConvertJob(42, source, testing::TempPath("jobs_direct.mp4"));
  TJobRecord again = JobRecordFromText(JobRecordText(job));
  ASSERT_EQ(again, job);
  again.Output = testing::TempPath("jobs_read_back.mp4");

  // Before it, a job whose output cannot be set up: its task goes, and the next job's task takes
  // its index; the events still name the job.
  TJobRecord refused = job;
  refused.Id = 41;
  refused.Output = testing::TempPath("no-such-folder/x.mp4");
  const TBatchRun direct = RunBatch({refused, job});
  ASSERT_EQ(direct.stages.size(), 2u);
  EXPECT_EQ(direct.stages[0], TJobSetup::TStage::kOutputRefused);
  EXPECT_EQ(direct.stages[1], TJobSetup::TStage::kReady);
  EXPECT_EQ(direct.events, (std::vector<std::string>{"started 42", "ended 42 finished"}));
  ASSERT_EQ(direct.written, std::vector<bool>{true});

  const TBatchRun read_back = RunBatch({again});
  ASSERT_EQ(read_back.written, std::vector<bool>{true});
  const std::string bytes = FileBytes(job.Output);
  ASSERT_GT(bytes.size(), 10000u);
  EXPECT_TRUE(bytes == FileBytes(again.Output)) << "the record read back from JSON made other bytes";

  // The engine choices are the option lines a command line would give, set typed: the same job
  // with them as lines of its output record makes the same bytes.
  TJobRecord as_lines = job;
  as_lines.Engine = {};
  as_lines.OutputOptionLines = "carry_metadata\nloudness=-16.00\ntrue_peak=-1.50\n";
  as_lines.Output = testing::TempPath("jobs_as_lines.mp4");
  const TBatchRun lines = RunBatch({as_lines});
  ASSERT_EQ(lines.written, std::vector<bool>{true});
  EXPECT_TRUE(bytes == FileBytes(as_lines.Output)) << "the typed engine choices made other bytes than their lines";
  // And the choices did reach the engine: without them the output differs.
  TJobRecord plain = as_lines;
  plain.OutputOptionLines.clear();
  plain.Output = testing::TempPath("jobs_plain.mp4");
  ASSERT_EQ(RunBatch({plain}).written, std::vector<bool>{true});
  EXPECT_FALSE(bytes == FileBytes(plain.Output));
}

}  // namespace
}  // namespace tessivane::jobs
