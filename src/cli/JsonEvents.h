// The JSON display of a `tessivane-cli convert` batch: newline-delimited events on stdout, one
// "progress" event per report of a job (its percentage, frame, speed, phase where it has two, and
// the job's and the batch's estimates at that moment), one "done", "abort" or "fail" event when a
// job ends (its output or reason, loudness figures and streams where shown), and the "summary"
// event. Events are worded as the model hears of them and printed by the main thread.
#pragma once

#include <cstdio>
#include <deque>
#include <string>

#include "cli/BatchDisplay.h"

namespace tessivane::cli {

class JsonEvents : public BatchDisplay {
 public:
  JsonEvents(const BatchModel& model, std::FILE* out) : model_(model), out_(out) {}
  void Render(Clock::time_point now) override;
  void Finish() override;
  void PrintSummary(int exit_status) override;
  void JobReported(const BatchModel& model, std::size_t job, Clock::time_point now) override;
  void JobEnded(const BatchModel& model, std::size_t job) override;
  // {"event": "start", "file": ...}: with the ends, which jobs ran at once.
  void JobStarted(const BatchModel& model, std::size_t job) override;
  // {"event": "search", "file": ..., "round": N, "values": [...], "trials": N}: a round of the
  // job's quality search begins (the trials run before it).
  void JobSearching(const BatchModel& model, std::size_t job) override;

 private:
  // Prints the waiting events (callers hold the model's lock).
  void Flush();

  const BatchModel& model_;
  std::FILE* const out_;
  std::deque<std::string> events_;  // waiting for the main thread; guarded by the model's lock
};

}  // namespace tessivane::cli
