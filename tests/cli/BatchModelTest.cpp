// The batch model of tessivane-cli convert fed the events of fixed jobs at fixed times: which
// spans between a job's reports count as its kind's speed (never the drain before its end, never
// a measuring pass), at how many jobs running at once, the rounds, and the estimate made from it.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/BatchEta.h"
#include "cli/BatchModel.h"

namespace {

using tessivane::cli::BatchModel;
using tessivane::cli::ConvertJob;
using tessivane::cli::EstimateBatchAt;
using tessivane::cli::JobOutcome;
using namespace std::chrono_literals;

using Samples = std::map<std::pair<std::string, int>, std::pair<double, double>>;
const std::string kVga = "640x480";
const BatchModel::Clock::time_point t0{1000s};

// `count` jobs of 10 s of 640x480 media.
std::vector<ConvertJob> VgaJobs(std::size_t count) {
  std::vector<ConvertJob> jobs(count);
  for (std::size_t i = 0; i < count; ++i) {
    jobs[i].source = "/in/clip" + std::to_string(i) + ".mp4";
    jobs[i].output = "/out/clip" + std::to_string(i) + ".mp4";
    jobs[i].source_duration_ms = 10000;
    jobs[i].kind = kVga;
    jobs[i].pixels = 640 * 480;
  }
  return jobs;
}

void Report(BatchModel& model, std::size_t job, int64_t ms, BatchModel::Clock::time_point at, bool measuring = false) {
  model.Progress(job, static_cast<int>(ms / 40), 25, ms, 10000, measuring, at);
}

TEST(BatchModelTest, SpeedComesFromSpansALaterReportConfirmsNeverFromTheDrainBeforeTheEnd) {
  BatchModel model(VgaJobs(2));
  model.MarkQueued(0);
  model.MarkQueued(1);
  model.BatchStarted(2, 4, t0);
  model.Started(0, t0);
  model.Started(1, t0);
  // A second of media a second while both run.
  Report(model, 0, 0, t0 + 1s);
  Report(model, 0, 1000, t0 + 2s);
  EXPECT_TRUE(model.Schedule().speed_samples.empty()) << "the span up to the last report may be the drain";
  Report(model, 0, 2000, t0 + 3s);
  EXPECT_EQ(model.Schedule().speed_samples, (Samples{{{kVga, 2}, {1000, 1}}}));
  model.Terminated(1, JobOutcome::kAbort, "", false, t0 + 3500ms);
  // The span that began while both ran counts at two; the next at one.
  Report(model, 0, 3000, t0 + 4s);
  // The encoders drain: little media in much time, then the end.
  Report(model, 0, 3200, t0 + 6s);
  model.Terminated(0, JobOutcome::kDone, "", true, t0 + 7s);
  EXPECT_EQ(model.Schedule().speed_samples, (Samples{{{kVga, 1}, {1000, 1}}, {{kVga, 2}, {2000, 2}}}));
  const ConvertJob& job = model.Job(0);
  // Its end is counted from the report before the drain.
  EXPECT_EQ(job.last_report, t0 + 4s);
  EXPECT_EQ(job.last_report_ms, 3000);
  EXPECT_EQ(job.end, t0 + 7s);
  EXPECT_TRUE(job.ended);
  // A job that is done has converted all of its length.
  EXPECT_EQ(job.current_ms, 10000);
  // Reports after the end change nothing.
  Report(model, 0, 9000, t0 + 8s);
  EXPECT_EQ(model.Job(0).current_ms, 10000);
  EXPECT_EQ(model.Job(0).last_report, t0 + 4s);
}

TEST(BatchModelTest, TheMeasuringPassIsNoSpeedAndTheConversionIsMeasuredFromItsOwnFirstReport) {
  BatchModel model(VgaJobs(1));
  model.MarkQueued(0);
  model.ShowPhases(0);
  model.BatchStarted(1, 4, t0);
  model.Started(0, t0);
  // The measuring pass reads the whole source fast.
  for (int i = 0; i <= 4; ++i) Report(model, 0, 2500 * i, t0 + 1s + i * 500ms, true);
  EXPECT_TRUE(model.Schedule().speed_samples.empty());
  EXPECT_TRUE(model.Job(0).measuring);
  EXPECT_EQ(model.Job(0).first_report, t0 + 1s);
  Report(model, 0, 0, t0 + 5s);
  Report(model, 0, 500, t0 + 6s);
  Report(model, 0, 1000, t0 + 7s);
  const ConvertJob& job = model.Job(0);
  EXPECT_FALSE(job.measuring);
  EXPECT_EQ(job.first_report, t0 + 5s);
  EXPECT_EQ(job.first_report_ms, 0);
  EXPECT_EQ(model.Schedule().speed_samples, (Samples{{{kVga, 1}, {500, 1}}}));
}

TEST(BatchModelTest, EachRoundNumbersTheJobsQueuedForIt) {
  BatchModel model(VgaJobs(4));
  model.SetRoundSize(2);
  // Only queued jobs start: a report or start of another is not taken.
  model.Started(3, t0);
  Report(model, 3, 100, t0);
  EXPECT_FALSE(model.Job(3).started);
  EXPECT_FALSE(model.Job(3).reported);
  model.MarkQueued(0);
  model.MarkQueued(1);
  model.BatchStarted(2, 4, t0);
  model.Started(0, t0 + 1s);
  model.Started(1, t0 + 1s);
  model.Terminated(0, JobOutcome::kDone, "", true, t0 + 5s);
  model.Terminated(1, JobOutcome::kDone, "", true, t0 + 5s);
  model.MarkQueued(2);
  model.MarkQueued(3);
  model.BatchStarted(2, 4, t0 + 6s);
  std::vector<int> rounds;
  for (const ConvertJob& job : model.Jobs()) rounds.push_back(job.round);
  EXPECT_EQ(rounds, (std::vector<int>{0, 0, 1, 1}));
  EXPECT_EQ(model.Schedule().rounds_started, 2);
  // The batch's time runs from its first round.
  EXPECT_EQ(model.Schedule().start, t0);
  EXPECT_EQ(model.Job(0).start, t0 + 1s);
  EXPECT_EQ(model.CountOutcome(JobOutcome::kDone), 2);
  EXPECT_EQ(model.CountOutcome(JobOutcome::kRunning), 2);
}

// A batch of one lane whose first job took 7.5 s (a second to start, 9.8 s of media at 2.45 times
// its speed, the last 0.2 s in the encoders' drain of two seconds, half a second to end) and whose
// others wait; `failures` more jobs of a long source fail, before they are set up or with no
// output written.
BatchModel::Clock::time_point RunFirstOfBatch(BatchModel& model, std::size_t failures) {
  model.SetRoundSize(1);
  model.MarkQueued(0);
  model.BatchStarted(1, 1, t0);
  model.Started(0, t0);
  Report(model, 0, 0, t0 + 1s);
  Report(model, 0, 4900, t0 + 3s);
  Report(model, 0, 9800, t0 + 5s);
  Report(model, 0, 10000, t0 + 7s);
  model.Terminated(0, JobOutcome::kDone, "", true, t0 + 7500ms);
  for (std::size_t i = 0; i < failures; ++i) {
    const std::size_t job = model.Jobs().size() - 1 - i;
    model.Job(job).source_duration_ms = 1000000;
    model.Terminated(job, i % 2 ? JobOutcome::kFail : JobOutcome::kDone, "", false, t0 + 7500ms);
  }
  return t0 + 7500ms;
}

TEST(BatchModelTest, TheEstimateRunsTheWaitingJobsInTheirRoundsAndCountsNoFailedOne) {
  BatchModel model(VgaJobs(3));
  EXPECT_EQ(EstimateBatchAt(model.Jobs(), model.Schedule(), t0).job_s, (std::vector<double>{-1, -1, -1}))
      << "no estimate before the batch starts";
  const auto now = RunFirstOfBatch(model, 0);
  const auto estimate = EstimateBatchAt(model.Jobs(), model.Schedule(), now);
  // The drain counts as the first job's end, not as its speed: each job to come takes what it took.
  EXPECT_NEAR(estimate.job_total_s[1], 7.5, 1e-9);
  EXPECT_EQ(estimate.job_s[0], 0);
  EXPECT_NEAR(estimate.job_s[1], 7.5, 1e-9);
  EXPECT_NEAR(estimate.job_s[2], 15, 1e-9);
  EXPECT_NEAR(estimate.batch_s, 15, 1e-9);

  BatchModel with_failures(VgaJobs(5));
  const auto later = RunFirstOfBatch(with_failures, 2);
  ASSERT_EQ(with_failures.CountOutcome(JobOutcome::kFail), 2);
  EXPECT_NEAR(EstimateBatchAt(with_failures.Jobs(), with_failures.Schedule(), later).batch_s, estimate.batch_s, 1e-9);
}

// -j auto starts the jobs in the plan's order (the longest first): the jobs still to come take the
// lanes in that order, and each estimate goes back to its own job.
TEST(BatchModelTest, TheEstimateFollowsTheStartOrder) {
  BatchModel model(VgaJobs(3));
  model.SetStartOrder({0, 2, 1});
  const auto now = RunFirstOfBatch(model, 0);
  const auto estimate = EstimateBatchAt(model.Jobs(), model.Schedule(), now);
  EXPECT_EQ(estimate.job_s[0], 0);
  EXPECT_NEAR(estimate.job_s[2], 7.5, 1e-9);
  EXPECT_NEAR(estimate.job_s[1], 15, 1e-9);
  EXPECT_NEAR(estimate.batch_s, 15, 1e-9);
  // An order that is no permutation of the jobs is not taken.
  for (const std::vector<std::size_t>& wrong : {std::vector<std::size_t>{2, 1}, {0, 0, 1}, {0, 1, 3}}) {
    model.SetStartOrder({0, 2, 1});
    model.SetStartOrder(wrong);
    EXPECT_TRUE(model.Schedule().start_order.empty());
  }
}

}  // namespace
