// The two text displays of a `tessivane-cli convert` batch on stderr: a line per running job that
// has reported (its percentage, frame and speed or its phase, its estimate, its file's name) and
// the batch's line of totals and estimate. TerminalBlock redraws them in place; PlainLines prints
// them every few seconds where stderr is not a terminal. Both end with the text summary.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "cli/BatchDisplay.h"

namespace tessivane::cli {

// "  42%  frame   1234    25 fps  ETA    1:05  clip.mp4" (`eta_s` < 0: unknown).
std::string JobLine(const ConvertJob& job, double eta_s);
// "Files: 3 of 10 done, 1 failed, 2 running  ETA 4:10".
std::string TotalLine(const std::vector<ConvertJob>& jobs, double batch_eta_s);

class TerminalBlock : public BatchDisplay {
 public:
  TerminalBlock(const BatchModel& model, std::FILE* out, std::FILE* err) : model_(model), out_(out), err_(err) {}
  void Render(Clock::time_point now) override;
  void Finish() override;
  void PrintSummary(int exit_status) override;

 private:
  const BatchModel& model_;
  std::FILE* const out_;
  std::FILE* const err_;
  int lines_drawn_ = 0;
};

class PlainLines : public BatchDisplay {
 public:
  PlainLines(const BatchModel& model, std::FILE* out, std::FILE* err) : model_(model), out_(out), err_(err) {}
  void Render(Clock::time_point now) override;
  void Finish() override {}
  void PrintSummary(int exit_status) override;

 private:
  const BatchModel& model_;
  std::FILE* const out_;
  std::FILE* const err_;
  std::optional<Clock::time_point> last_printed_;  // none yet: counted from the batch's start
};

}  // namespace tessivane::cli
