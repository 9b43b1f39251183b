// The batch estimate of tessivane-cli convert: lanes (the longest lane, not the sum), speeds per
// kind of job, the running jobs' own rates, rounds, and the JSON progress events that carry it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// A job that reported at first_s (first_ms converted) and at last_s (last_ms converted).
EtaJob Reported(State state, const std::string& kind, int64_t pixels, int64_t duration_ms, double start_s,
                double first_s, int64_t first_ms, double last_s, int64_t last_ms, double end_s = 0) {
  EtaJob job;
  job.state = state;
  job.kind = kind;
  job.pixels = pixels;
  job.duration_ms = duration_ms;
  job.start_s = start_s;
  job.first_s = first_s;
  job.first_ms = first_ms;
  job.last_s = last_s;
  job.last_ms = last_ms;
  job.end_s = end_s;
  return job;
}

// 10 s of 640x480 media: 1 s to start, converted at 2.5 s of media per second, 0.5 s to end.
EtaJob FinishedVga(double start_s = 0) {
  return Reported(State::kFinished, "640x480", 307200, 10000, start_s, start_s + 1, 0, start_s + 5, 10000,
                  start_s + 5.5);
}

EtaJob Pending(const std::string& kind, int64_t pixels, int64_t duration_ms, int round = 0) {
  EtaJob job;
  job.kind = kind;
  job.pixels = pixels;
  job.duration_ms = duration_ms;
  job.round = round;
  return job;
}

TEST(BatchEtaTest, ParallelJobsCountAsLanesNotAsASum) {
  // Each pending 10 s job: 1 s start + 4 s converting + 0.5 s end.
  std::vector<EtaJob> jobs = {FinishedVga()};
  for (int i = 0; i < 4; ++i) jobs.push_back(Pending("640x480", 307200, 10000));
  EXPECT_NEAR(EstimateBatch(jobs, 1, 5.5).batch_s, 22.0, 1e-9);
  EXPECT_NEAR(EstimateBatch(jobs, 2, 5.5).batch_s, 11.0, 1e-9);
  EXPECT_NEAR(EstimateBatch(jobs, 4, 5.5).batch_s, 5.5, 1e-9);
  // One long job (17.5 s) and three short ones (3.1 s) on two lanes: the long lane decides.
  jobs = {FinishedVga(), Pending("640x480", 307200, 40000), Pending("640x480", 307200, 4000),
          Pending("640x480", 307200, 4000), Pending("640x480", 307200, 4000)};
  const auto result = EstimateBatch(jobs, 2, 5.5);
  EXPECT_NEAR(result.batch_s, 17.5, 1e-9);
  EXPECT_NEAR(result.job_s[1], 17.5, 1e-9);
  EXPECT_NEAR(result.job_s[4], 9.3, 1e-9) << "the short jobs follow each other on the other lane";
}

TEST(BatchEtaTest, RunningJobsBlendTheirOwnSpeedWithTheirKind) {
  // Half way after converting 5 s of media in 3 s: its own speed (1667 ms/s) and its kind's (15 s
  // in 7 s, 2143 ms/s) count half each for the other half, then the end.
  const std::vector<EtaJob> jobs = {FinishedVga(),
                                    Reported(State::kRunning, "640x480", 307200, 10000, 5, 6, 0, 9, 5000)};
  const double rate = 0.5 * 5000.0 / 3.0 + 0.5 * 15000.0 / 7.0;
  const auto result = EstimateBatch(jobs, 1, 9);
  EXPECT_NEAR(result.job_s[1], 5000.0 / rate + 0.5, 1e-6);
  EXPECT_NEAR(result.batch_s, result.job_s[1], 1e-9);
  // Time since its last report counts as converting.
  EXPECT_NEAR(EstimateBatch(jobs, 1, 10).job_s[1], 5000.0 / rate - 1.0 + 0.5, 1e-6);
  // Without any ended job its own speed is all there is.
  EXPECT_NEAR(EstimateBatch({Reported(State::kRunning, "640x480", 307200, 10000, 0, 1, 0, 3, 2500)}, 1, 3).batch_s,
              6.0, 1e-6);
}

TEST(BatchEtaTest, UnmeasuredKindsScaleWithThePictureAndUnknownLengthsGiveNone) {
  const std::vector<EtaJob> jobs = {Reported(State::kFinished, "320x240", 76800, 10000, 0, 0, 0, 1, 10000, 1),
                                    Pending("1280x720", 921600, 10000), Pending("audio", 0, 10000)};
  const auto result = EstimateBatch(jobs, 1, 1);
  EXPECT_NEAR(result.job_total_s[1], (921600 + 50000.0) / (76800 + 50000.0), 1e-9);
  EXPECT_NEAR(result.job_total_s[2], 50000.0 / (76800 + 50000.0), 1e-9);
  std::vector<EtaJob> unknown = jobs;
  unknown.push_back(Pending("320x240", 76800, -1));
  EXPECT_LT(EstimateBatch(unknown, 1, 1).batch_s, 0);
  // Nothing measured at all: no estimate.
  EXPECT_LT(EstimateBatch({Pending("320x240", 76800, 10000)}, 1, 0).batch_s, 0);
}

TEST(BatchEtaTest, RoundsFollowEachOtherAndMeasuringJobsStartOver) {
  // Round 0: a job in its measuring pass for 2 s (what is left of the usual 1 s start: none, then
  // 4 s converting and 0.5 s end) beside a pending one (5.5 s); round 1 waits for the end of round
  // 0, then runs its two jobs side by side.
  EtaJob measuring = Pending("640x480", 307200, 10000);
  measuring.state = State::kRunning;
  measuring.start_s = 5.5;
  measuring.measuring = true;
  const std::vector<EtaJob> jobs = {FinishedVga(), measuring, Pending("640x480", 307200, 10000),
                                    Pending("640x480", 307200, 10000, 1), Pending("640x480", 307200, 10000, 1)};
  const auto result = EstimateBatch(jobs, 2, 7.5);
  EXPECT_NEAR(result.job_s[1], 4.5, 1e-9);
  EXPECT_NEAR(result.job_s[2], 5.5, 1e-9);
  EXPECT_NEAR(result.batch_s, 11.0, 1e-9);
}

TEST(BatchEtaTest, JobsSpeedUpAsTheBatchEmptiesWhereTheyShareTheMachine) {
  using tessivane::cli::ContentionExponent;
  using tessivane::cli::SpeedSample;
  // Twice the jobs, half the speed each: the machine is shared out.
  const std::vector<SpeedSample> shared = {{"640x480", 2, 4000, 1.0}, {"640x480", 4, 4000, 2.0}};
  EXPECT_NEAR(ContentionExponent(shared), 1.0, 1e-9);
  // The speed does not depend on the others: nothing to share.
  const std::vector<SpeedSample> apart = {{"640x480", 2, 4000, 2.0}, {"640x480", 4, 4000, 2.0}};
  EXPECT_NEAR(ContentionExponent(apart), 0.0, 1e-9);
  EXPECT_NEAR(ContentionExponent({{"640x480", 4, 4000, 2.0}}), 0.0, 1e-9) << "one concurrency shows nothing";

  // Alone a job converts 8 s of media per second, beside another 4 s. A 2 s job and a 10 s job
  // start together: the short one ends after 0.5 s, then the long one has the machine.
  const std::vector<EtaJob> jobs = {Pending("640x480", 307200, 10000), Pending("640x480", 307200, 2000)};
  const auto result = EstimateBatch(jobs, shared, 2, 0);
  EXPECT_NEAR(result.job_s[1], 0.5, 1e-9);
  EXPECT_NEAR(result.batch_s, 1.5, 1e-9);
  // Where the jobs do not share, the long one keeps the speed it had beside the other.
  EXPECT_NEAR(EstimateBatch(jobs, apart, 2, 0).batch_s, 10000.0 / 2000.0, 1e-9);
}

TEST(BatchEtaTest, BeforeTheContentionIsSeenTheEstimateAssumesThePrior) {
  using tessivane::cli::ContentionMeasured;
  using tessivane::cli::ContentionPrior;
  using tessivane::cli::SpeedSample;
  // Amdahl with p = 0.9: four jobs on 16 cores get 4 each (speed 3.08), one alone 16 (6.40); on 2
  // cores four jobs get half a core each (0.5), one alone both (1.82). One lane shares nothing.
  EXPECT_NEAR(ContentionPrior(4, 16), std::log(6.4 / (1.0 / (0.1 + 0.9 / 4))) / std::log(4.0), 1e-9);
  EXPECT_NEAR(ContentionPrior(4, 2), std::log((1.0 / (0.1 + 0.45)) / 0.5) / std::log(4.0), 1e-9);
  EXPECT_GT(ContentionPrior(4, 2), ContentionPrior(4, 16)) << "fewer cores, more sharing";
  EXPECT_EQ(ContentionPrior(1, 16), 0.0);
  EXPECT_EQ(ContentionPrior(4, 0), 0.0);

  // All four lanes busy from the start: 4 s of media per second each. Alone the prior lets a job
  // run 4^e times as fast. Three 2 s jobs end after 0.5 s, then the 10 s job has the machine.
  const std::vector<SpeedSample> four = {{"640x480", 4, 8000, 2.0}};
  EXPECT_FALSE(ContentionMeasured(four));
  const std::vector<EtaJob> jobs = {Pending("640x480", 307200, 10000), Pending("640x480", 307200, 2000),
                                    Pending("640x480", 307200, 2000), Pending("640x480", 307200, 2000)};
  const double e = 0.5;
  EXPECT_NEAR(EstimateBatch(jobs, four, 4, 0, e).batch_s, 0.5 + 8000.0 / (4000.0 * std::pow(4.0, e)), 1e-9);
  EXPECT_NEAR(EstimateBatch(jobs, four, 4, 0).batch_s, 2.5, 1e-9) << "no prior: the speed stays";
  // Once two concurrencies are seen, what they show replaces the prior: here no contention.
  const std::vector<SpeedSample> seen = {{"640x480", 4, 8000, 2.0}, {"640x480", 2, 4000, 1.0}};
  EXPECT_TRUE(ContentionMeasured(seen));
  EXPECT_NEAR(EstimateBatch(jobs, seen, 4, 0, e).batch_s, 2.5, 1e-9);
}

TEST(BatchEtaTest, AFirstReportGivesAnEarlyEstimate) {
  // 2 s of media 1 s after its start (the opening counted as converting): 8 s more at that speed;
  // the pending job of the other size scales with the picture.
  EtaJob first = Pending("640x480", 307200, 10000);
  first.state = State::kRunning;
  first.first_s = 1;
  first.first_ms = 2000;
  first.last_s = 1;
  first.last_ms = 2000;
  auto result = EstimateBatch({first}, 1, 1);
  EXPECT_NEAR(result.batch_s, 4.0, 1e-9);
  result = EstimateBatch({first, Pending("320x240", 76800, 10000)}, 1, 1);
  EXPECT_NEAR(result.batch_s, 4.0 + 10.0 / 2.0 * (76800 + 50000.0) / (307200 + 50000.0), 1e-9);
  // Before any report there is still nothing to go by.
  first.first_s = first.last_s = -1;
  first.first_ms = first.last_ms = 0;
  EXPECT_LT(EstimateBatch({first}, 1, 1).batch_s, 0);
}

// A batch on a synthetic clock, reported the way tessivane-cli convert feeds the estimate: each
// job starts when a lane frees, opens for `startup_s`, converts at its kind's speed with a report
// every `interval_s` from the start of its conversion, drains its encoders for `drain_s` before its
// last report, and ends `end_s` after it. A span between two reports counts as speed once a later
// report shows it was not the job's last; an ended job's last report is the one before its drain.
struct SimJob {
  std::string kind;
  int64_t pixels;
  int64_t output_pixels;
  int64_t duration_ms;
  double speed;  // media ms per second
};

struct SimBatch {
  struct Report {
    double t;
    int64_t ms;
  };
  std::vector<SimJob> jobs;
  std::vector<double> start, end;
  std::vector<std::vector<Report>> reports;
  double batch_end = 0;
  int lanes = 4;

  SimBatch(std::vector<SimJob> list, int lane_count, double startup_s, double interval_s, double drain_s,
           double end_s)
      : jobs(std::move(list)), lanes(lane_count) {
    std::vector<double> free(static_cast<std::size_t>(lanes), 0.0);
    for (const SimJob& job : jobs) {
      auto lane = std::min_element(free.begin(), free.end());
      const double begin = *lane, loop = begin + startup_s;
      const double converted = loop + static_cast<double>(job.duration_ms) / job.speed;
      std::vector<Report> r;
      for (double t = loop + interval_s; t < converted; t += interval_s)
        r.push_back({t, static_cast<int64_t>((t - loop) * job.speed)});
      r.push_back({converted + drain_s, job.duration_ms});
      start.push_back(begin);
      end.push_back(r.back().t + end_s);
      reports.push_back(r);
      *lane = end.back();
      batch_end = std::max(batch_end, end.back());
    }
  }

  int RunningAt(double t) const {
    int n = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) n += start[i] <= t && end[i] > t;
    return n;
  }

  double EstimateAt(double t) const {
    std::vector<EtaJob> eta(jobs.size());
    std::vector<tessivane::cli::SpeedSample> samples;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      EtaJob& e = eta[i];
      e.kind = jobs[i].kind;
      e.pixels = jobs[i].pixels;
      e.output_pixels = jobs[i].output_pixels;
      e.duration_ms = jobs[i].duration_ms;
      if (start[i] > t) continue;
      e.start_s = start[i];
      const bool ended = end[i] <= t;
      e.state = ended ? State::kFinished : State::kRunning;
      e.end_s = end[i];
      std::vector<Report> seen;
      for (const Report& r : reports[i])
        if (r.t <= t) seen.push_back(r);
      for (std::size_t k = 1; k + 1 < seen.size(); ++k)
        samples.push_back({e.kind, RunningAt(seen[k].t), static_cast<double>(seen[k].ms - seen[k - 1].ms),
                           seen[k].t - seen[k - 1].t});
      if (seen.empty()) continue;
      const Report& last = ended && seen.size() >= 2 ? seen[seen.size() - 2] : seen.back();
      e.first_s = seen.front().t;
      e.first_ms = seen.front().ms;
      e.last_s = last.t;
      e.last_ms = last.ms;
    }
    return EstimateBatch(eta, samples, lanes, t, 0.0).batch_s;
  }
};

TEST(BatchEtaTest, ShortAndLongBatchesAreWithinAQuarterFromAQuarterOfTheirTimeOn) {
  // 18 clips of 2 to 4.4 s at three sizes into one 320x240 output: each job is over in half a
  // second, most report only once, and the biggest sources convert at half the smallest's speed.
  std::vector<SimJob> short_jobs;
  const struct {
    const char* kind;
    int64_t pixels;
    double speed;
  } sizes[] = {{"320x240", 76800, 9000}, {"640x480", 307200, 7000}, {"1280x720", 921600, 4800}};
  for (int i = 0; i < 18; ++i) {
    const auto& size = sizes[(i * 7) % 3];
    short_jobs.push_back({size.kind, size.pixels, 76800, 2000 + 400 * ((i * 5) % 7), size.speed});
  }
  // Twelve clips of 30 and 180 s of two sizes, the long ones between the short ones.
  std::vector<SimJob> long_jobs;
  for (int i = 0; i < 12; ++i) {
    const bool large = i % 2 == 1, long_clip = i % 3 == 2;
    long_jobs.push_back({large ? "1280x720" : "320x240", large ? 921600 : 76800, 153600,
                         long_clip ? 180000 : 30000, large ? 9000.0 : 16000.0});
  }
  const struct {
    const char* name;
    SimBatch batch;
  } cases[] = {{"short", SimBatch(short_jobs, 4, 0.04, 0.5, 0.05, 0.04)},
               {"long", SimBatch(long_jobs, 4, 0.08, 0.5, 0.3, 0.1)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double total = c.batch.batch_end;
    EXPECT_GT(total, std::string(c.name) == "short" ? 2.0 : 20.0);
    EXPECT_LT(total, std::string(c.name) == "short" ? 4.0 : 120.0);
    for (double fraction = 0.25; fraction < 0.91; fraction += 0.05) {
      const double t = fraction * total, real = total - t;
      const double estimate = c.batch.EstimateAt(t);
      ASSERT_GE(estimate, 0) << "none at " << fraction;
      EXPECT_NEAR(estimate, real, 0.25 * real) << "at " << fraction << " of " << total << " s";
    }
    // Earlier it may still be missing, but where it is given it is no wild guess.
    for (double fraction = 0.02; fraction < 0.25; fraction += 0.02) {
      const double t = fraction * total, real = total - t;
      const double estimate = c.batch.EstimateAt(t);
      if (estimate >= 0) {
        EXPECT_NEAR(estimate, real, 0.5 * real) << "at " << fraction << " of " << total << " s";
      }
    }
  }
}

TEST(BatchEtaTest, ARunningJobOfAnUnmeasuredKindWaitsForItsFirstReport) {
  // A 320x240 job has converted; a 1280x720 one has started but not reported, and what it encodes
  // is unknown: nothing tells how much slower it is, so there is no batch estimate until it
  // reports.
  EtaJob big = Pending("1280x720", 921600, 10000);
  big.state = State::kRunning;
  big.start_s = 0;
  const std::vector<EtaJob> jobs = {Reported(State::kRunning, "320x240", 76800, 10000, 0, 0.5, 2500, 1.5, 7500), big};
  EXPECT_LT(EstimateBatch(jobs, 1, 1.5).batch_s, 0);
  std::vector<EtaJob> reported = jobs;
  reported[1].first_s = reported[1].last_s = 0.5;
  reported[1].first_ms = reported[1].last_ms = 1000;
  EXPECT_GT(EstimateBatch(reported, 1, 1.5).batch_s, 0);
  // A pending job of that kind is estimated from the measured kind meanwhile.
  EXPECT_GT(EstimateBatch({jobs[0], Pending("1280x720", 921600, 10000)}, 1, 1.5).batch_s, 0);
  // Where both encode one known output size the other kind's cost is known well enough.
  std::vector<EtaJob> sized = jobs;
  for (EtaJob& job : sized) job.output_pixels = 153600;
  EXPECT_GT(EstimateBatch(sized, 1, 1.5).batch_s, 0);
}

TEST(BatchEtaTest, WhereTheOutputSizeIsKnownSourcesOfOtherSizesCostLittleMore) {
  // Both kinds encode 480x320: decoding the larger source is the difference, at 0.12 of the cost
  // of encoding a pixel.
  EtaJob measured = Reported(State::kFinished, "320x240", 76800, 10000, 0, 0, 0, 1, 10000, 1);
  EtaJob large = Pending("1280x720", 921600, 10000);
  measured.output_pixels = large.output_pixels = 153600;
  const auto cost = [](double source) { return 0.12 * source + 0.88 * 153600 + 50000; };
  EXPECT_NEAR(EstimateBatch({measured, large}, 1, 1).job_total_s[1], cost(921600) / cost(76800), 1e-9);
  // Audio alone encodes no picture.
  EtaJob audio = Pending("audio", 0, 10000);
  audio.output_pixels = 0;
  EXPECT_NEAR(EstimateBatch({measured, audio}, 1, 1).job_total_s[1], 50000 / cost(76800), 1e-9);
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
