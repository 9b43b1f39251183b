// The batch estimate of tessivane-cli convert: lanes (the longest lane, not the sum), speeds per
// kind of job, the running jobs' own rates, rounds, and the JSON progress events that carry it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "cli/BatchEta.h"
#include "support/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using tessivane::cli::EstimateBatch;
using tessivane::cli::EtaJob;
using State = EtaJob::State;

EtaJob Finished(const std::string& kind, int64_t pixels, int64_t duration_ms, double start_s, double end_s) {
  EtaJob job;
  job.state = State::kFinished;
  job.kind = kind;
  job.pixels = pixels;
  job.duration_ms = duration_ms;
  job.start_s = start_s;
  job.end_s = end_s;
  return job;
}

EtaJob Pending(const std::string& kind, int64_t pixels, int64_t duration_ms, int round = 0) {
  EtaJob job;
  job.kind = kind;
  job.pixels = pixels;
  job.duration_ms = duration_ms;
  job.round = round;
  return job;
}

EtaJob Running(const std::string& kind, int64_t duration_ms, double start_s, int64_t position_ms) {
  EtaJob job = Pending(kind, 307200, duration_ms);
  job.state = State::kRunning;
  job.start_s = start_s;
  job.position_ms = position_ms;
  return job;
}

TEST(BatchEtaTest, ParallelJobsCountAsLanesNotAsASum) {
  // The kind converts 10 s of media in 5 s; four such jobs are left.
  std::vector<EtaJob> jobs = {Finished("640x480", 307200, 10000, 0, 5)};
  for (int i = 0; i < 4; ++i) jobs.push_back(Pending("640x480", 307200, 10000));
  EXPECT_NEAR(EstimateBatch(jobs, 1, 5).batch_s, 20.0, 1e-9);
  EXPECT_NEAR(EstimateBatch(jobs, 2, 5).batch_s, 10.0, 1e-9);
  EXPECT_NEAR(EstimateBatch(jobs, 4, 5).batch_s, 5.0, 1e-9);
  // One long job and three short ones on two lanes: the long lane decides.
  jobs = {Finished("640x480", 307200, 10000, 0, 5), Pending("640x480", 307200, 40000), Pending("640x480", 307200, 4000),
          Pending("640x480", 307200, 4000), Pending("640x480", 307200, 4000)};
  const auto result = EstimateBatch(jobs, 2, 5);
  EXPECT_NEAR(result.batch_s, 20.0, 1e-9);
  EXPECT_NEAR(result.job_s[1], 20.0, 1e-9);
  EXPECT_NEAR(result.job_s[4], 6.0, 1e-9) << "the short jobs follow each other on the other lane";
}

TEST(BatchEtaTest, RunningJobsBlendTheirOwnRateWithTheirKind) {
  // The kind: 2 s of media per second. The running job is half way after 4 s: its own rate says
  // 4 s more, its kind 2.5 s; half way, each counts half.
  const std::vector<EtaJob> jobs = {Finished("640x480", 307200, 10000, 0, 5), Running("640x480", 10000, 5, 5000)};
  const auto result = EstimateBatch(jobs, 1, 9);
  // The running job's own 5 s of media in 4 s also count for its kind (15 s in 9 s), which then
  // leaves 3 s for its other half.
  EXPECT_NEAR(result.job_s[1], 0.5 * 4.0 + 0.5 * 3.0, 1e-6);
  EXPECT_NEAR(result.batch_s, result.job_s[1], 1e-9);
  // Without any finished job the running one's own rate is all there is.
  EXPECT_NEAR(EstimateBatch({Running("640x480", 10000, 0, 2500)}, 1, 2).batch_s, 6.0, 1e-6);
}

TEST(BatchEtaTest, UnmeasuredKindsScaleWithThePictureAndUnknownLengthsGiveNone) {
  const std::vector<EtaJob> jobs = {Finished("320x240", 76800, 10000, 0, 1), Pending("1280x720", 921600, 10000),
                                    Pending("audio", 0, 10000)};
  const auto result = EstimateBatch(jobs, 1, 1);
  EXPECT_NEAR(result.job_total_s[1], 1.0 * (921600 + 50000.0) / (76800 + 50000.0), 1e-9);
  EXPECT_NEAR(result.job_total_s[2], 1.0 * 50000.0 / (76800 + 50000.0), 1e-9);
  std::vector<EtaJob> unknown = jobs;
  unknown.push_back(Pending("320x240", 76800, -1));
  EXPECT_LT(EstimateBatch(unknown, 1, 1).batch_s, 0);
  // Nothing measured at all: no estimate.
  EXPECT_LT(EstimateBatch({Pending("320x240", 76800, 10000)}, 1, 0).batch_s, 0);
}

TEST(BatchEtaTest, RoundsFollowEachOtherAndMeasuringJobsUseTheirKind) {
  // Round 0: a job running on one of two lanes with 3 s to go and one pending (5 s); round 1
  // waits for the end of round 0, then runs its two jobs side by side.
  std::vector<EtaJob> jobs = {Finished("640x480", 307200, 10000, 0, 5), Running("640x480", 10000, 5, 4000),
                              Pending("640x480", 307200, 10000), Pending("640x480", 307200, 10000, 1),
                              Pending("640x480", 307200, 10000, 1)};
  jobs[1].measuring = true;  // its position is the measuring pass's: its kind says 5 s - 2 s
  const auto result = EstimateBatch(jobs, 2, 7);
  EXPECT_NEAR(result.job_s[1], 3.0, 1e-9);
  EXPECT_NEAR(result.job_s[2], 5.0, 1e-9);
  EXPECT_NEAR(result.batch_s, 10.0, 1e-9);
}

TEST(BatchEtaTest, JsonProgressEventsCarryTheJobAndBatchEstimates) {
  tessivane::testing::RequireLibraries();
  const std::string dir = tessivane::testing::TempPath("eta-json");
  fs::remove_all(dir);
  fs::create_directories(dir + "/out");
  const std::vector<std::string> args = {"convert",
                                         "-f",
                                         "iPhone (*.mp4)",
                                         "-o",
                                         dir + "/out",
                                         "-j",
                                         "2",
                                         "--json",
                                         tessivane::testing::FixturePath("h264_aac.mp4"),
                                         tessivane::testing::FixturePath("mpeg4_mp3.avi"),
                                         tessivane::testing::FixturePath("h264_ac3.mkv")};
  tessivane::testing::CliProcess p(args, dir + "/stdout", dir + "/stderr");
  ASSERT_EQ(p.Wait(), 0) << p.Err();
  const std::string out = p.Out();
  int progress = 0, estimated = 0;
  for (std::size_t at = out.find("\"event\": \"progress\""); at != std::string::npos;
       at = out.find("\"event\": \"progress\"", at + 1)) {
    const std::string line = out.substr(at, out.find('\n', at) - at);
    ++progress;
    ASSERT_NE(line.find("\"eta_s\": "), std::string::npos) << line;
    const auto batch = line.find("\"batch_eta_s\": ");
    ASSERT_NE(batch, std::string::npos) << line;
    const std::string value = line.substr(batch + 15);
    if (value.rfind("null", 0) == 0) continue;
    ++estimated;
    EXPECT_GE(std::stod(value), 0.0) << line;
  }
  EXPECT_GT(progress, 0) << out;
}

}  // namespace
