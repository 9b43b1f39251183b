// The state of every job of one `tessivane-cli convert` run and the three ways of showing it:
// a block of lines redrawn in place on a terminal, plain lines every few seconds when stderr is
// not a terminal, and newline-delimited JSON events on stdout.
//
// Threading: ConvertBatch is shared between the component's event handlers (worker threads) and
// the main thread. Handlers change it only through Progress() and Terminated(), which take its
// lock and print nothing; all printing happens on the main thread in Render(), Finish() and
// PrintSummary(), which take the lock themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessivane::cli {

enum class JobOutcome { kPending, kRunning, kDone, kAbort, kFail };

// What became of one output stream: its kind ("video", "audio", "subtitle") and "copied" or
// "encoded".
struct StreamReport {
  std::string kind;
  std::string action;
};

// What the loudness normalisation of a job measured and applied (LUFS, dBTP, dB; -infinity where
// nothing was heard).
struct LoudnessSummary {
  double measured_lufs = 0, measured_true_peak = 0, target_lufs = 0, ceiling = 0, gain_db = 0, limiter_db = 0;
  // Whether the written audio reached the target and what it reached (LUFS); when it did not,
  // why: "ceiling", "gain limit" or "too little sound".
  bool reached = true;
  double reached_lufs = 0;
  std::string shortfall;
  double measured_s = 0;  // seconds of audio the measuring pass heard
};

struct ConvertJob {
  std::string source;
  std::string output;               // "" until the job has been named
  int64_t source_duration_ms = -1;  // from the probe; -1 unknown
  JobOutcome outcome = JobOutcome::kPending;
  std::string message;          // reason of a failure or an abort
  bool output_written = false;  // the output file holds what the job wrote
  // Last progress report.
  bool reported = false;
  int frame = -1;
  int fps = -1;
  int64_t current_ms = 0;
  int64_t total_ms = -1;
  std::chrono::steady_clock::time_point first_report{}, last_report{};
  int64_t first_report_ms = 0, last_report_ms = 0;  // current_ms at those reports
  // For the estimate: the report before the last one, and the span between the two (media
  // converted, seconds, jobs running at once), which counts as speed only once a later report
  // shows that it was no job's last one: the span up to the last report holds the encoders'
  // drain, where time passes with little media.
  std::chrono::steady_clock::time_point previous_report{};
  int64_t previous_report_ms = 0;
  int conversion_reports = 0;
  double span_media_ms = 0, span_s = 0;
  int span_concurrency = 0;  // 0: no span waiting
  // Shown with the outcome when the command asked for them (--copy-compatible).
  bool show_streams = false;
  std::vector<StreamReport> streams;
  // With --loudness: the job's phases (its measuring pass, then the conversion) and the figures.
  bool show_phase = false;
  bool measuring = false;
  std::optional<LoudnessSummary> loudness;
  // For the batch's time estimate: the kind of job (its source's picture size) and when it ran.
  std::string kind;
  int64_t pixels = 0;
  int64_t output_pixels = -1;  // the picture size it encodes (0 none, -1 unknown)
  int round = -1;  // the round it runs in; -1 until it is queued
  bool started = false, ended = false;
  std::chrono::steady_clock::time_point start{}, end{};
};

enum class DisplayMode { kTerminal, kPlain, kJson };

class ConvertBatch {
 public:
  using Clock = std::chrono::steady_clock;

  ConvertBatch(std::vector<ConvertJob> jobs, DisplayMode mode, std::FILE* out, std::FILE* err);

  std::mutex& Mutex() { return mutex_; }
  // Callers hold Mutex() for these two.
  std::vector<ConvertJob>& Jobs() { return jobs_; }
  ConvertJob& Job(std::size_t i) { return jobs_[i]; }

  // The job has been handed to the engine and may start.
  void MarkQueued(std::size_t job);
  // A progress report of a running job (takes the lock).
  // `measuring`: the report is of the job's measuring pass (--loudness), whose position is the
  // part of the source measured so far.
  void Progress(std::size_t job, int frame, int fps, int64_t current_ms, int64_t total_ms, bool measuring = false);
  // The job's run has begun (takes the lock): from now on it counts as running.
  void Started(std::size_t job);
  // The job has ended (takes the lock); ignored for a job that already has its outcome.
  // `output_written`: its output is under its own name and read back (the task's outcome says
  // so). A job that wrote nothing reads "not started" or "stopped before anything playable was
  // written" when it was stopped, and fails when it claims success without a file.
  void Terminated(std::size_t job, JobOutcome outcome, const std::string& message, bool output_written);
  // What the job's run did with each output stream (takes the lock); shown with its outcome.
  void ReportStreams(std::size_t job, std::vector<StreamReport> streams);
  // The job's loudness figures (takes the lock); shown with its outcome.
  void ReportLoudness(std::size_t job, const LoudnessSummary& loudness);
  // Progress events and lines of the job name its phase (takes the lock).
  void ShowPhases(std::size_t job);
  // Called by the main thread when the queued jobs of a round are handed to the engine, `lanes`
  // at a time (each job's own start is Started).
  void BatchStarted(int lanes);
  // Jobs are queued in rounds of this many (for the estimate of the rounds still to come).
  void SetRoundSize(std::size_t round_size);

  // Redraws or prints what is due at `now` (main thread).
  void Render(Clock::time_point now);
  // Clears the terminal block and prints any queued JSON events (main thread).
  void Finish();
  // One line per file ("Done", "Abort", "Fail" with the output or the reason) on stdout, or the
  // per-file JSON events and the summary event; plus a totals line on stderr in text mode.
  void PrintSummary(int exit_status);

  int CountOutcome(JobOutcome outcome);

 private:
  std::string JobLine(const ConvertJob& job, double eta_s) const;
  std::string TotalLine(double batch_eta_s) const;
  // The batch's estimate at `now` (callers hold the lock).
  struct Estimate {
    double batch_s = -1;
    std::vector<double> job_s;
  };
  Estimate EstimateNow(Clock::time_point now) const;
  void FlushEvents();

  std::mutex mutex_;
  std::vector<ConvertJob> jobs_;
  const DisplayMode mode_;
  std::FILE* const out_;
  std::FILE* const err_;
  std::deque<std::string> events_;  // JSON lines waiting for the main thread
  int lines_drawn_ = 0;
  bool batch_started_ = false;
  Clock::time_point batch_start_{};
  int lanes_ = 1;
  double contention_prior_ = 0;  // the contention assumed until measured
  int rounds_started_ = 0;
  std::size_t round_size_ = 64;
  std::vector<std::size_t> round_queue_;  // the queued jobs of the running round, in start order
  // Media converted and wall time, per kind and number of jobs running at once.
  std::map<std::pair<std::string, int>, std::pair<double, double>> speed_samples_;
  Clock::time_point last_plain_{};
};

// The word of an outcome as the job list shows it: "Done", "Abort", "Fail" ("" for the others).
const char* OutcomeText(JobOutcome outcome);

}  // namespace tessivane::cli
