// The displays of a `tessivane-cli convert` batch, each reading the batch model (BatchModel.h):
// the block of lines redrawn in place on a terminal and the plain lines every few seconds when
// stderr is not a terminal (ProgressLines.h), the newline-delimited JSON events on stdout
// (JsonEvents.h); each ends with its summary (BatchSummary.h for the text ones).
//
// Threading: a display prints on the main thread only, in Render(), Finish() and PrintSummary(),
// which take the model's lock. As the model's listener it may word what happens at the moment it
// happens (under the lock, on the thread that reported it), and print it later.
#pragma once

#include "cli/BatchModel.h"

namespace tessivane::cli {

enum class DisplayMode { kTerminal, kPlain, kJson };

class BatchDisplay : public BatchModel::Listener {
 public:
  using Clock = BatchModel::Clock;

  // Redraws or prints what is due at `now`.
  virtual void Render(Clock::time_point now) = 0;
  // Clears what is drawn in place and prints what is still waiting.
  virtual void Finish() = 0;
  // What became of each job and the totals; `exit_status` is the command's.
  virtual void PrintSummary(int exit_status) = 0;

  void JobReported(const BatchModel&, std::size_t, Clock::time_point) override {}
  void JobEnded(const BatchModel&, std::size_t) override {}
};

}  // namespace tessivane::cli
