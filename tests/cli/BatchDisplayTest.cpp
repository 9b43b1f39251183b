// The displays of tessivane-cli convert fed a batch of fixed jobs, without running a conversion:
// the end summary (its "Done", "Abort", "Fail" lines with loudness and stream details, and the
// totals), the JSON events, the plain lines' pacing and the terminal block redrawn in place.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cli/ConvertProgress.h"
#include "cli/ProgressLines.h"

namespace {

using tessivane::cli::BatchModel;
using tessivane::cli::ConvertBatch;
using tessivane::cli::ConvertJob;
using tessivane::cli::DisplayMode;
using tessivane::cli::JobOutcome;
using tessivane::cli::LoudnessSummary;
using tessivane::cli::PlainLines;
using tessivane::cli::StreamReport;
using namespace std::chrono_literals;

constexpr double kInf = std::numeric_limits<double>::infinity();

// A stream the display writes to, read back as text.
class Captured {
 public:
  Captured() : file_(open_memstream(&data_, &size_)) {}
  ~Captured() {
    std::fclose(file_);
    std::free(data_);
  }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  std::FILE* File() const { return file_; }
  std::string Text() const {
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

std::vector<ConvertJob> NamedJobs(const std::vector<std::string>& names) {
  std::vector<ConvertJob> jobs(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    jobs[i].source = "/in/" + names[i];
    jobs[i].output = "/out/" + names[i].substr(0, names[i].find('.')) + ".mp4";
  }
  return jobs;
}

LoudnessSummary Loudness(double measured, double peak, double gain, double limiter, bool reached = true,
                         double reached_lufs = -16, const std::string& shortfall = "", double measured_s = 30) {
  LoudnessSummary l;
  l.measured_lufs = measured;
  l.measured_true_peak = peak;
  l.target_lufs = -16;
  l.ceiling = -1.5;
  l.gain_db = gain;
  l.limiter_db = limiter;
  l.reached = reached;
  l.reached_lufs = reached_lufs;
  l.shortfall = shortfall;
  l.measured_s = measured_s;
  return l;
}

// One job of each kind of ending the summary words differently.
struct Ending {
  std::string name;
  JobOutcome outcome;
  bool output_written;
  bool reported;  // sent a progress report before its end
  std::string message = "";
  std::vector<StreamReport> streams = {};  // reported (shown) when not empty
  std::optional<LoudnessSummary> loudness = std::nullopt;
};

const std::vector<Ending>& Endings() {
  using enum JobOutcome;
  const LoudnessSummary gain_limited = Loudness(-40, -20, 12, 0, false, -28.04, "gain limit");
  static const std::vector<Ending> endings = {
      {"plain.mp4", kDone, true, true},
      {"copied.mkv", kDone, true, true, "", {{"video", "copied"}, {"audio", "encoded"}}},
      {"reached.wav", kDone, true, true, "", {}, Loudness(-23.04, -1.26, 7.04, 0)},
      {"silent-peak.wav", kDone, true, true, "", {}, Loudness(-30, -kInf, 14, 0.26)},
      {"gain.mkv", kDone, true, true, "", {{"audio", "encoded"}}, gain_limited},
      {"ceiling.wav", kDone, true, true, "", {}, Loudness(-30, -0.5, 14, 3.2, false, -18.46, "ceiling")},
      {"short.wav", kDone, true, true, "", {}, Loudness(-kInf, -kInf, 0, 0, false, -kInf, "too little sound", 0.25)},
      {"quiet.wav", kDone, true, true, "", {}, Loudness(-kInf, -kInf, 0, 0, false, -kInf, "too little sound", 3)},
      {"stopped.mp4", kAbort, false, true},
      {"waiting.mp4", kAbort, false, false},
      {"stopped-late.mp4", kAbort, true, true},
      {"empty.mp4", kDone, false, true},
      {"broken.avi", kFail, false, true, "/in/broken.avi: Invalid data found when processing input"},
      {"written.avi", kFail, true, true, "Conversion failed"},
  };
  return endings;
}

// Runs the endings through a batch: queued, started, a report where it reported, its details and
// its end.
void EndAll(ConvertBatch& batch) {
  const auto& endings = Endings();
  for (std::size_t i = 0; i < endings.size(); ++i) batch.MarkQueued(i);
  batch.BatchStarted(2);
  for (std::size_t i = 0; i < endings.size(); ++i) {
    const Ending& e = endings[i];
    batch.Started(i);
    if (e.reported) batch.Progress(i, 10, 25, 400, -1);
    if (!e.streams.empty()) batch.ReportStreams(i, e.streams);
    if (e.loudness) batch.ReportLoudness(i, *e.loudness);
    batch.Terminated(i, e.outcome, e.message, e.output_written);
  }
}

std::vector<std::string> EndingNames() {
  std::vector<std::string> names;
  for (const Ending& e : Endings()) names.push_back(e.name);
  return names;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

TEST(BatchDisplayTest, TheSummaryWordsEachEndingWithItsOutputOrItsReason) {
  const std::vector<std::string> expected = {
      "Done  /in/plain.mp4 -> /out/plain.mp4",
      "Done  /in/copied.mkv -> /out/copied.mp4 (video copied, audio encoded)",
      "Done  /in/reached.wav -> /out/reached.mp4 (loudness -23.0 LUFS, true peak -1.3 dBTP -> gain +7.0 dB, "
      "limiter 0.0 dB (target -16.0 LUFS, ceiling -1.5 dBTP))",
      "Done  /in/silent-peak.wav -> /out/silent-peak.mp4 (loudness -30.0 LUFS, true peak -inf dBTP -> gain +14.0 dB, "
      "limiter 0.3 dB (target -16.0 LUFS, ceiling -1.5 dBTP))",
      "Done  /in/gain.mkv -> /out/gain.mp4 (loudness -40.0 LUFS, true peak -20.0 dBTP -> gain +12.0 dB, limiter 0.0 dB "
      "(target -16.0 LUFS not reached: -28.0 LUFS at the largest gain, ceiling -1.5 dBTP), audio encoded)",
      "Done  /in/ceiling.wav -> /out/ceiling.mp4 (loudness -30.0 LUFS, true peak -0.5 dBTP -> gain +14.0 dB, limiter "
      "3.2 dB (target -16.0 LUFS not reached: -18.5 LUFS under the ceiling -1.5 dBTP))",
      "Done  /in/short.wav -> /out/short.mp4 (loudness: too little sound to measure (0.25 s of audio) -> gain +0.0 dB, "
      "limiter 0.0 dB (target -16.0 LUFS not reached, ceiling -1.5 dBTP))",
      "Done  /in/quiet.wav -> /out/quiet.mp4 (loudness: too little sound to measure (no sound above -70 LUFS) -> gain "
      "+0.0 dB, limiter 0.0 dB (target -16.0 LUFS not reached, ceiling -1.5 dBTP))",
      "Abort /in/stopped.mp4: stopped before anything playable was written",
      "Abort /in/waiting.mp4: not started",
      "Abort /in/stopped-late.mp4 -> /out/stopped-late.mp4",
      "Fail  /in/empty.mp4: no output was written",
      "Fail  /in/broken.avi: Invalid data found when processing input",
      "Fail  /in/written.avi: Conversion failed",
  };
  for (const DisplayMode mode : {DisplayMode::kPlain, DisplayMode::kTerminal}) {
    SCOPED_TRACE(mode == DisplayMode::kPlain ? "plain" : "terminal");
    Captured out, err;
    ConvertBatch batch(NamedJobs(EndingNames()), mode, out.File(), err.File());
    EndAll(batch);
    batch.Finish();
    batch.PrintSummary(1);
    EXPECT_EQ(Lines(out.Text()), expected);
    // Nothing was drawn, so nothing is cleared: the totals are all stderr holds.
    EXPECT_EQ(err.Text(), "8 done, 3 failed, 3 aborted of 14 files\n");
    EXPECT_EQ(batch.CountOutcome(JobOutcome::kDone), 8);
    EXPECT_EQ(batch.CountOutcome(JobOutcome::kFail), 3);
  }
}

TEST(BatchDisplayTest, JsonEventsNameEachEndingAndTheSummaryCountsThem) {
  Captured out, err;
  ConvertBatch batch(NamedJobs(EndingNames()), DisplayMode::kJson, out.File(), err.File());
  // An event is worded when its job ends, and printed only by the main thread.
  EndAll(batch);
  EXPECT_EQ(out.Text(), "");
  batch.Finish();
  const std::vector<std::string> lines = Lines(out.Text());
  // Each job: its progress report where it sent one (no length known: no percent, no estimate),
  // then its end.
  std::size_t at = 0;
  for (const Ending& ending : Endings()) {
    const std::string file = "\"file\": \"/in/" + ending.name + "\"";
    if (ending.reported) {
      ASSERT_LT(at, lines.size());
      EXPECT_EQ(lines[at++], "{\"event\": \"progress\", " + file +
                                 ", \"percent\": null, \"frame\": 10, \"fps\": 25, \"eta_s\": null, "
                                 "\"batch_eta_s\": null}");
    }
    ASSERT_LT(at, lines.size());
    EXPECT_NE(lines[at++].find(file), std::string::npos);
  }
  EXPECT_EQ(at, lines.size());
  const auto end_of = [&](const std::string& name) {
    for (const std::string& line : lines)
      if (line.find("\"file\": \"/in/" + name + "\"") != std::string::npos &&
          line.find("progress") == std::string::npos)
        return line;
    return std::string("(none)");
  };
  EXPECT_EQ(end_of("plain.mp4"),
            "{\"event\": \"done\", \"file\": \"/in/plain.mp4\", \"output\": \"/out/plain.mp4\", \"message\": \"\"}");
  EXPECT_EQ(end_of("copied.mkv"),
            "{\"event\": \"done\", \"file\": \"/in/copied.mkv\", \"output\": \"/out/copied.mp4\", \"message\": \"\", "
            "\"streams\": [{\"kind\": \"video\", \"action\": \"copied\"}, {\"kind\": \"audio\", \"action\": "
            "\"encoded\"}]}");
  EXPECT_EQ(end_of("reached.wav"),
            "{\"event\": \"done\", \"file\": \"/in/reached.wav\", \"output\": \"/out/reached.mp4\", \"message\": \"\", "
            "\"loudness\": {\"measured_lufs\": -23.04, \"measured_true_peak_dbtp\": -1.26, \"target_lufs\": -16.0, "
            "\"true_peak_ceiling_dbtp\": -1.5, \"gain_db\": 7.04, \"limiter_db\": 0.0, \"measured_s\": 30.0, "
            "\"reached\": true, \"reached_lufs\": -16.0}}");
  // Figures of nothing heard are null; a shortfall gives its reason.
  EXPECT_EQ(end_of("short.wav"),
            "{\"event\": \"done\", \"file\": \"/in/short.wav\", \"output\": \"/out/short.mp4\", \"message\": \"\", "
            "\"loudness\": {\"measured_lufs\": null, \"measured_true_peak_dbtp\": null, \"target_lufs\": -16.0, "
            "\"true_peak_ceiling_dbtp\": -1.5, \"gain_db\": 0.0, \"limiter_db\": 0.0, \"measured_s\": 0.25, "
            "\"reached\": false, \"reached_lufs\": null, \"reason\": \"too little sound\"}}");
  EXPECT_EQ(end_of("gain.mkv"),
            "{\"event\": \"done\", \"file\": \"/in/gain.mkv\", \"output\": \"/out/gain.mp4\", \"message\": \"\", "
            "\"loudness\": {\"measured_lufs\": -40.0, \"measured_true_peak_dbtp\": -20.0, \"target_lufs\": -16.0, "
            "\"true_peak_ceiling_dbtp\": -1.5, \"gain_db\": 12.0, \"limiter_db\": 0.0, \"measured_s\": 30.0, "
            "\"reached\": false, \"reached_lufs\": -28.04, \"reason\": \"gain limit\"}, \"streams\": [{\"kind\": "
            "\"audio\", \"action\": \"encoded\"}]}");
  // A job without its file names no output; the reasons are the summary's own.
  EXPECT_EQ(end_of("stopped.mp4"),
            "{\"event\": \"abort\", \"file\": \"/in/stopped.mp4\", \"output\": \"\", "
            "\"message\": \"stopped before anything playable was written\"}");
  EXPECT_EQ(end_of("waiting.mp4"),
            "{\"event\": \"abort\", \"file\": \"/in/waiting.mp4\", \"output\": \"\", \"message\": \"not started\"}");
  EXPECT_EQ(end_of("empty.mp4"),
            "{\"event\": \"fail\", \"file\": \"/in/empty.mp4\", \"output\": \"\", \"message\": "
            "\"no output was written\"}");
  EXPECT_EQ(end_of("broken.avi"),
            "{\"event\": \"fail\", \"file\": \"/in/broken.avi\", \"output\": \"\", \"message\": \"/in/broken.avi: "
            "Invalid data found when processing input\"}");
  EXPECT_EQ(end_of("written.avi"),
            "{\"event\": \"fail\", \"file\": \"/in/written.avi\", \"output\": "
            "\"/out/written.mp4\", \"message\": \"Conversion failed\"}");
  // A second end of a job changes nothing and says nothing.
  batch.Terminated(0, JobOutcome::kFail, "late", false);
  batch.PrintSummary(1);
  const std::vector<std::string> after = Lines(out.Text());
  ASSERT_EQ(after.size(), lines.size() + 1);
  EXPECT_EQ(after.back(),
            "{\"event\": \"summary\", \"files\": 14, \"done\": 8, \"abort\": 3, \"fail\": 3, \"exit\": 1}");
  EXPECT_EQ(err.Text(), "");
}

TEST(BatchDisplayTest, JsonProgressEventsNameThePhaseWhereTheJobHasTwo) {
  Captured out, err;
  std::vector<ConvertJob> jobs = NamedJobs({"a.wav", "b.wav"});
  jobs[1].source_duration_ms = 8000;
  ConvertBatch batch(std::move(jobs), DisplayMode::kJson, out.File(), err.File());
  batch.MarkQueued(0);
  batch.MarkQueued(1);
  batch.ShowPhases(1);
  batch.BatchStarted(2);
  // Reports of a job that is not queued or has ended are not shown.
  batch.Progress(0, 1, 1, 100, 1000);
  batch.Started(1);
  batch.Progress(1, -1, -1, 2000, 0, true);
  batch.Progress(1, 5, 30, 6100, 8000);
  batch.Terminated(1, JobOutcome::kDone, "", true);
  batch.Progress(1, 6, 30, 7000, 8000);
  batch.Render(ConvertBatch::Clock::now());
  const std::vector<std::string> lines = Lines(out.Text());
  ASSERT_EQ(lines.size(), 4u) << out.Text();
  // Job 0 was queued but not started: its report is still shown (the component reports only
  // running tasks).
  EXPECT_EQ(lines[0].substr(0, lines[0].find(", \"eta_s\"")),
            "{\"event\": \"progress\", \"file\": \"/in/a.wav\", \"percent\": 10, \"frame\": 1, \"fps\": 1");
  // Without a length of its own the job's is the probe's.
  EXPECT_EQ(lines[1].substr(0, lines[1].find(", \"eta_s\"")),
            "{\"event\": \"progress\", \"file\": \"/in/b.wav\", \"percent\": 25, \"frame\": -1, \"fps\": -1, "
            "\"phase\": \"measure\"");
  EXPECT_EQ(lines[2].substr(0, lines[2].find(", \"eta_s\"")),
            "{\"event\": \"progress\", \"file\": \"/in/b.wav\", \"percent\": 76, \"frame\": 5, \"fps\": 30, "
            "\"phase\": \"convert\"");
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(lines[i].find(", \"eta_s\": "), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(", \"batch_eta_s\": "), std::string::npos) << lines[i];
  }
  EXPECT_EQ(lines[3], "{\"event\": \"done\", \"file\": \"/in/b.wav\", \"output\": \"/out/b.mp4\", \"message\": \"\"}");
}

// Jobs of unknown length: their lines carry no percentage and no estimate, so they can be
// compared whole.
std::vector<ConvertJob> UnknownLengthJobs(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("clip" + std::to_string(i) + ".mp4");
  return NamedJobs(names);
}

TEST(BatchDisplayTest, PlainLinesComeEveryFiveSecondsWhileJobsReport) {
  Captured out, err;
  BatchModel model(UnknownLengthJobs(3));
  PlainLines plain(model, out.File(), err.File());
  const BatchModel::Clock::time_point start{1000s};
  for (std::size_t i = 0; i < 3; ++i) model.MarkQueued(i);
  model.BatchStarted(2, 4, start);
  model.Started(0, start);
  model.Started(1, start);
  model.Progress(0, 120, 24, 5000, -1, false, start + 1s);
  // Within five seconds of the batch's start nothing is printed.
  plain.Render(start + 4900ms);
  EXPECT_EQ(err.Text(), "");
  plain.Render(start + 5s);
  const std::string first =
      "  ?%  frame    120    24 fps  ETA   --:--  clip0.mp4\n"
      "Files: 0 of 3 done, 0 failed, 1 running  ETA --:--\n";
  EXPECT_EQ(err.Text(), first);
  // The next lines come five seconds after the last ones, with the jobs that report by then.
  model.Progress(1, -1, -1, 100, -1, false, start + 6s);
  plain.Render(start + 9900ms);
  EXPECT_EQ(err.Text(), first);
  model.Terminated(0, JobOutcome::kAbort, "", false, start + 7s);
  plain.Render(start + 10s);
  const std::string second = "  ?%  " + std::string(22, ' ') + "  ETA   --:--  clip1.mp4\n" +
                             "Files: 0 of 3 done, 0 failed, 1 aborted, 1 running  ETA --:--\n";
  EXPECT_EQ(err.Text(), first + second);
  // With no job reporting there is nothing to print, and the five seconds start again all the same.
  model.Terminated(1, JobOutcome::kAbort, "", false, start + 11s);
  plain.Render(start + 16s);
  model.Started(2, start + 17s);
  model.Progress(2, 1, 1, 100, -1, false, start + 18s);
  plain.Render(start + 20s);
  EXPECT_EQ(err.Text(), first + second);
  plain.Render(start + 21s);
  EXPECT_NE(err.Text(), first + second);
  EXPECT_EQ(out.Text(), "");
}

TEST(BatchDisplayTest, TheTerminalBlockIsRedrawnInPlaceAndFitsTheScreen) {
  // The stream is no terminal: the block fits the 80 x 24 assumed then.
  Captured out, err;
  ConvertBatch batch(UnknownLengthJobs(30), DisplayMode::kTerminal, out.File(), err.File());
  for (std::size_t i = 0; i < 30; ++i) batch.MarkQueued(i);
  batch.BatchStarted(30);
  const auto now = ConvertBatch::Clock::now();
  batch.Render(now);
  // Before any report: the totals alone.
  const std::string totals = "\x1b[2KFiles: 0 of 30 done, 0 failed, 0 running  ETA --:--\n\x1b[J";
  EXPECT_EQ(err.Text(), totals);
  batch.Started(0);
  batch.Progress(0, -1, -1, 0, -1, true);
  batch.Render(now);
  std::string expected = totals + "\x1b[1F\x1b[2K  ?%  measuring loudness      ETA   --:--  clip0.mp4\n" +
                         "\x1b[2KFiles: 0 of 30 done, 0 failed, 1 running  ETA --:--\n\x1b[J";
  EXPECT_EQ(err.Text(), expected);
  // More jobs than rows: the last line that fits counts the rest.
  for (std::size_t i = 0; i < 30; ++i) {
    batch.Started(i);
    batch.Progress(i, 1000000 + static_cast<int>(i), 99999, 0, -1);
  }
  batch.Render(now);
  std::string block = "\x1b[2F";
  for (int i = 0; i < 21; ++i)
    block += "\x1b[2K  ?%  frame " + std::to_string(1000000 + i) + "  99999 fps  ETA   --:--  clip" +
             std::to_string(i) + ".mp4\n";
  block += "\x1b[2K... and 9 more running\n";
  block += "\x1b[2KFiles: 0 of 30 done, 0 failed, 30 running  ETA --:--\n\x1b[J";
  expected += block;
  EXPECT_EQ(err.Text(), expected);
  // Finish clears the block it drew.
  batch.Finish();
  EXPECT_EQ(err.Text(), expected + "\x1b[23F\x1b[J");
  EXPECT_EQ(out.Text(), "");
}

TEST(BatchDisplayTest, TerminalLinesLongerThanTheScreenAreCut) {
  Captured out, err;
  std::vector<ConvertJob> jobs = NamedJobs({std::string(100, 'n') + ".mp4"});
  ConvertBatch batch(std::move(jobs), DisplayMode::kTerminal, out.File(), err.File());
  batch.MarkQueued(0);
  batch.BatchStarted(1);
  batch.Started(0);
  batch.Progress(0, 1, 1, 0, -1);
  batch.Render(ConvertBatch::Clock::now());
  const std::vector<std::string> lines = Lines(err.Text());
  ASSERT_EQ(lines.size(), 3u);
  // 79 columns after the erase: the cursor never reaches the last column, so nothing wraps.
  const std::string start = "\x1b[2K  ?%  frame      1     1 fps  ETA   --:--  ";
  EXPECT_EQ(lines[0], start + std::string(4 + 79 - start.size(), 'n'));
}

}  // namespace
