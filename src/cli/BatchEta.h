// The time a batch of `tessivane-cli convert` still needs: from the remaining source durations and
// the speed measured per kind of job (its source's picture size under the batch's format),
// corrected as the jobs report, with the jobs running at once as lanes: a job starts when a lane
// frees, and the batch ends with its longest lane. Plain calculation, no clock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessivane::cli {

struct EtaJob {
  enum class State { kPending, kRunning, kFinished, kDropped };
  State state = State::kPending;  // kDropped: failed or aborted, no part of the estimate
  int64_t duration_ms = -1;       // source duration; -1 unknown
  std::string kind;               // jobs of one kind convert at one speed ("640x480", "audio")
  int64_t pixels = 0;             // picture size of the kind (0 for audio only)
  int round = 0;                  // the round the job runs in: a round starts when the last ends
  double start_s = 0;             // when it started (running, finished)
  double end_s = 0;               // when it ended (finished)
  int64_t position_ms = 0;        // how far the conversion is (running)
  bool measuring = false;         // still in the measuring pass before the conversion (running)
};

struct BatchEtaResult {
  double batch_s = -1;              // until the last job ends; -1 when unknown
  std::vector<double> job_s;        // until each job ends (0 for ended jobs); -1 when unknown
  std::vector<double> job_total_s;  // each job's expected run time, start to end; -1 when unknown
};

// The estimate at `now_s` for `jobs` in their start order, run `lanes` at a time.
BatchEtaResult EstimateBatch(const std::vector<EtaJob>& jobs, int lanes, double now_s);

// The pixels of a "WxH" size text (0 when it is none).
int64_t PixelsOf(const std::string& size);

}  // namespace tessivane::cli
