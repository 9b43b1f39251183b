// The state of every job of one `tessivane-cli convert` run and its changes: what the command and
// the component's events tell of each job (queued, started, its reports, its streams and
// loudness, its end), and what the time estimate needs of the batch beside (when it started, its
// lanes and rounds, the speeds measured). It prints nothing: the displays (BatchDisplay.h) read it,
// the estimate (BatchEta.h) is computed from it.
//
// Threading: the model is shared between the component's event handlers (worker threads) and the
// main thread. Its changes take its lock; readers hold Mutex() while they read Jobs() and
// Schedule(). Its listener hears of each report and each end under the lock, as they happen.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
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

// What became of a job's picture: an HDR source tone-mapped to SDR or kept HDR ("tone-mapped",
// "kept"; "" neither), its transfer ("PQ", "HLG"), whether a kept one carries its mastering
// display and light levels; subtitles burnt in, or why not ("" when none were asked).
struct PictureSummary {
  std::string hdr;
  std::string transfer;
  bool mastering = false, light_level = false;
  bool burn_asked = false;
  std::string burn_skipped;
};

// What the search for a quality target found (--target-quality or a preset's "target").
struct TargetSummary {
  std::string metric;  // "ssim" or "psnr"
  double wanted = 0;
  int value = 0;         // the constant-quality value chosen
  double predicted = 0;  // the samples' score at that value
  int64_t predicted_bytes = 0;
  int trials = 0;        // values encoded by the search (a cached value is not counted)
  double search_s = 0;
  bool reached = true;
  std::string shortfall;  // "quality", "size" or "rounds" when not reached
  std::string message;    // the shortfall in words
  std::optional<double> measured;  // --verify: the whole output's score
};

// One job of the batch as the model knows it.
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
  std::optional<PictureSummary> picture;  // when the job tone-mapped, kept HDR or burnt subtitles
  std::optional<TargetSummary> target;
  // While the quality search runs (before the job starts): its round, the values that round
  // encodes and the trials before it.
  bool searching = false;
  int search_round = 0;
  std::vector<int> search_values;
  int search_trials = 0;
  // For the batch's time estimate: the kind of job (its source's picture size) and when it ran.
  std::string kind;
  int64_t pixels = 0;
  int64_t output_pixels = -1;  // the picture size it encodes (0 none, -1 unknown)
  int round = -1;              // the round it runs in; -1 until it is queued
  bool started = false, ended = false;
  std::chrono::steady_clock::time_point start{}, end{};
};

// How many of the jobs have each ending, and how many run and have reported.
struct OutcomeCounts {
  int done = 0, failed = 0, aborted = 0, reporting = 0;
};
OutcomeCounts CountOutcomes(const std::vector<ConvertJob>& jobs);

// What the estimate needs of the batch beside its jobs.
struct BatchSchedule {
  bool started = false;                           // its first round has been handed to the engine
  std::chrono::steady_clock::time_point start{};  // when
  int lanes = 1;                                  // jobs running at once
  int cores = 0;                                  // the machine's (0 unknown)
  int rounds_started = 0;
  std::size_t round_size = 64;  // jobs are queued in rounds of this many
  // The jobs' indexes in the order they start (-j auto starts the longest first); empty: their
  // own order.
  std::vector<std::size_t> start_order;
  // Media converted (ms) and wall time (s), per kind and number of jobs running at once.
  std::map<std::pair<std::string, int>, std::pair<double, double>> speed_samples;
};

class BatchModel {
 public:
  using Clock = std::chrono::steady_clock;

  // Hears of the changes that are shown as they happen (called under the model's lock, on the
  // thread that made the change).
  class Listener {
   public:
    virtual ~Listener() = default;
    // The running job `job` has reported at `now`.
    virtual void JobReported(const BatchModel& model, std::size_t job, Clock::time_point now) = 0;
    // The job has its outcome.
    virtual void JobEnded(const BatchModel& model, std::size_t job) = 0;
    // The job's conversion has started (the displays that show no start ignore it).
    virtual void JobStarted(const BatchModel& /*model*/, std::size_t /*job*/) {}
    // A round of the job's quality search begins.
    virtual void JobSearching(const BatchModel& /*model*/, std::size_t /*job*/) {}
  };

  explicit BatchModel(std::vector<ConvertJob> jobs);
  BatchModel(const BatchModel&) = delete;
  BatchModel& operator=(const BatchModel&) = delete;

  // Set before any handler runs; nullptr for none.
  void SetListener(Listener* listener) { listener_ = listener; }

  std::mutex& Mutex() const { return mutex_; }
  // Callers hold Mutex() for these.
  std::vector<ConvertJob>& Jobs() { return jobs_; }
  const std::vector<ConvertJob>& Jobs() const { return jobs_; }
  ConvertJob& Job(std::size_t i) { return jobs_[i]; }
  const ConvertJob& Job(std::size_t i) const { return jobs_[i]; }
  const BatchSchedule& Schedule() const { return schedule_; }

  // The changes; each takes the lock.
  // The job has been handed to the engine and may start.
  void MarkQueued(std::size_t job);
  // Jobs are queued in rounds of this many (for the estimate of the rounds still to come).
  void SetRoundSize(std::size_t round_size);
  // The jobs start in this order of their indexes (a permutation of them), not in their own.
  void SetStartOrder(std::vector<std::size_t> order);
  // The queued jobs of a round are handed to the engine at `now`, `lanes` at a time, on a machine
  // of `cores` cores (each job's own start is Started).
  void BatchStarted(int lanes, int cores, Clock::time_point now);
  // The job's run has begun: from now on it counts as running.
  void Started(std::size_t job, Clock::time_point now);
  // A progress report of a running job. `measuring`: the report is of the job's measuring pass
  // (--loudness), whose position is the part of the source measured so far.
  void Progress(std::size_t job, int frame, int fps, int64_t current_ms, int64_t total_ms, bool measuring,
                Clock::time_point now);
  // The job has ended; ignored for a job that already has its outcome. `output_written`: its
  // output is under its own name and read back (the task's outcome says so). A job that wrote
  // nothing reads "not started" or "stopped before anything playable was written" when it was
  // stopped, and fails when it claims success without a file.
  void Terminated(std::size_t job, JobOutcome outcome, const std::string& message, bool output_written,
                  Clock::time_point now);
  // What the job's run did with each output stream; shown with its outcome.
  void ReportStreams(std::size_t job, std::vector<StreamReport> streams);
  // The job's loudness figures; shown with its outcome.
  void ReportLoudness(std::size_t job, const LoudnessSummary& loudness);
  void ReportPicture(std::size_t job, const PictureSummary& picture);
  // A round of the job's quality search begins: `round` (from 1) encodes `values`, after
  // `trials` trials.
  void Searching(std::size_t job, int round, std::vector<int> values, int trials);
  // What the quality search found (and --verify measured); shown with its outcome. The search
  // is over.
  void ReportTarget(std::size_t job, const TargetSummary& target);
  // The search ended without a summary (it failed or was stopped).
  void SearchEnded(std::size_t job);
  // Progress events and lines of the job name its phase.
  void ShowPhases(std::size_t job);
  // The displays hear of every job's start (JobStarted): convert's --json then writes a start
  // event per job, so that its events show which jobs ran at once.
  void ShowStarts();

  // Takes the lock.
  int CountOutcome(JobOutcome outcome) const;

 private:
  mutable std::mutex mutex_;
  std::vector<ConvertJob> jobs_;
  BatchSchedule schedule_;
  Listener* listener_ = nullptr;
  bool show_starts_ = false;
};

}  // namespace tessivane::cli
