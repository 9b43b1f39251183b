// The progress of one `tessivane-cli convert` run as the command drives it: the batch model
// (BatchModel.h), the estimate computed from it (BatchEta.h) and the display the run's mode asks
// for (BatchDisplay.h), behind the one set of calls the command makes.
//
// Threading: ConvertBatch is shared between the component's event handlers (worker threads) and
// the main thread. Handlers change it only through Started(), Progress(), Terminated(),
// ReportStreams() and ReportLoudness(), which take its lock and print nothing; all printing happens
// on the main thread in Render(), Finish() and PrintSummary(), which take the lock themselves.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/BatchDisplay.h"
#include "cli/BatchModel.h"

namespace tessivane::cli {

class ConvertBatch {
 public:
  using Clock = BatchModel::Clock;

  ConvertBatch(std::vector<ConvertJob> jobs, DisplayMode mode, std::FILE* out, std::FILE* err);
  ~ConvertBatch();
  ConvertBatch(const ConvertBatch&) = delete;
  ConvertBatch& operator=(const ConvertBatch&) = delete;

  std::mutex& Mutex() { return model_.Mutex(); }
  // Callers hold Mutex() for these two.
  std::vector<ConvertJob>& Jobs() { return model_.Jobs(); }
  ConvertJob& Job(std::size_t i) { return model_.Job(i); }

  // The model's changes (BatchModel.h), at the time they are made.
  void MarkQueued(std::size_t job) { model_.MarkQueued(job); }
  void Progress(std::size_t job, int frame, int fps, int64_t current_ms, int64_t total_ms, bool measuring = false) {
    model_.Progress(job, frame, fps, current_ms, total_ms, measuring, Clock::now());
  }
  void Started(std::size_t job) { model_.Started(job, Clock::now()); }
  void Terminated(std::size_t job, JobOutcome outcome, const std::string& message, bool output_written) {
    model_.Terminated(job, outcome, message, output_written, Clock::now());
  }
  void ReportStreams(std::size_t job, std::vector<StreamReport> streams) {
    model_.ReportStreams(job, std::move(streams));
  }
  void ReportLoudness(std::size_t job, const LoudnessSummary& loudness) { model_.ReportLoudness(job, loudness); }
  void ReportPicture(std::size_t job, const PictureSummary& picture) { model_.ReportPicture(job, picture); }
  void ReportTarget(std::size_t job, const TargetSummary& target) { model_.ReportTarget(job, target); }
  void Searching(std::size_t job, int round, std::vector<int> values, int trials) {
    model_.Searching(job, round, std::move(values), trials);
  }
  void SearchEnded(std::size_t job) { model_.SearchEnded(job); }
  void ShowPhases(std::size_t job) { model_.ShowPhases(job); }
  void ShowStarts() { model_.ShowStarts(); }
  // Called by the main thread when the queued jobs of a round are handed to the engine, `lanes`
  // at a time, on this machine's cores.
  // A round starts `lanes` jobs at once on `cores` (0: the machine's processors).
  void BatchStarted(int lanes, int cores = 0);
  void SetStartOrder(std::vector<std::size_t> order) { model_.SetStartOrder(std::move(order)); }
  void SetRoundSize(std::size_t round_size) { model_.SetRoundSize(round_size); }

  // The display (BatchDisplay.h), on the main thread.
  void Render(Clock::time_point now) { display_->Render(now); }
  void Finish() { display_->Finish(); }
  // One line per file ("Done", "Abort", "Fail" with the output or the reason) on stdout, or the
  // per-file JSON events and the summary event; plus a totals line on stderr in text mode.
  void PrintSummary(int exit_status) { display_->PrintSummary(exit_status); }

  int CountOutcome(JobOutcome outcome) const { return model_.CountOutcome(outcome); }

 private:
  BatchModel model_;
  std::unique_ptr<BatchDisplay> display_;
};

}  // namespace tessivane::cli
