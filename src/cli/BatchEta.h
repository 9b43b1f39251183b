// The time a batch of `tessivane-cli convert` still needs: from the remaining source durations and
// the speed measured per kind of job (its source's picture size under the batch's format),
// corrected as the jobs report, with the jobs running at once as lanes: a job starts when a lane
// frees, and the batch ends with its longest lane. A job's time is a start (opening, a measuring
// pass, the encoders' warm-up: the time before its first report that its conversion does not
// explain), its media at its kind's conversion speed (between its reports), and an end (the rest
// of the media after its last report, trailers, the read-back); start and end are the means over
// the jobs measured. A running job that has not reported yet (a short one may report only at its
// end) is converting once past the mean start; while no job of its kind has reported there is no
// estimate, since a guess from the other kinds would be its worst figure. Plain calculation, no
// clock of its own. EstimateBatchAt gives the estimate of a batch model (BatchModel.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/BatchModel.h"

namespace tessivane::cli {

struct EtaJob {
  enum class State { kPending, kRunning, kFinished, kDropped };
  State state = State::kPending;  // kDropped: failed or aborted, no part of the estimate
  int64_t duration_ms = -1;       // source duration; -1 unknown
  std::string kind;               // jobs of one kind convert at one speed ("640x480", "audio")
  int64_t pixels = 0;             // picture size of the kind (0 for audio only)
  int64_t output_pixels = -1;     // the picture size it encodes (0 none, -1 unknown: its source's)
  int round = 0;                  // the round the job runs in: a round starts when the last ends
  double start_s = 0;             // when it started (running, finished)
  double end_s = 0;               // when it ended (finished)
  // Its first and its last progress report of the conversion (not of a measuring pass): when,
  // and how far the conversion was; first_s < 0 while it has reported none.
  double first_s = -1, last_s = -1;
  int64_t first_ms = 0, last_ms = 0;
  bool measuring = false;  // still in the measuring pass before the conversion (running)
};

// Media converted by the jobs of one kind while `concurrency` jobs ran at once (summed over the
// spans between consecutive progress reports). Jobs share the machine: where their speed is seen
// to fall as more of them run, the estimate lets it rise again as the batch empties.
struct SpeedSample {
  std::string kind;
  int concurrency = 1;
  double media_ms = 0;
  double wall_s = 0;
};

struct BatchEtaResult {
  double batch_s = -1;              // until the last job ends; -1 when unknown
  std::vector<double> job_s;        // until each job ends (0 for ended jobs); -1 when unknown
  std::vector<double> job_total_s;  // each job's expected run time, start to end; -1 when unknown
};

// The estimate at `now_s` for `jobs` in their start order, run `lanes` at a time. `samples`: how
// fast each kind converted at each number of jobs running at once (none: the speeds between the
// jobs' first and last reports, as if the number never changed). `contention_prior`: the
// contention exponent to assume until the samples show one (see ContentionPrior).
BatchEtaResult EstimateBatch(const std::vector<EtaJob>& jobs, const std::vector<SpeedSample>& samples, int lanes,
                             double now_s, double contention_prior = 0.0);
inline BatchEtaResult EstimateBatch(const std::vector<EtaJob>& jobs, int lanes, double now_s) {
  return EstimateBatch(jobs, {}, lanes, now_s);
}

// How much a job's speed falls as more jobs run at once: speed ~ 1 / concurrency^exponent, from
// kinds seen at two or more concurrencies (0 to 1; 0 when nothing shows it).
double ContentionExponent(const std::vector<SpeedSample>& samples);
// Whether the samples show the contention at all (two concurrencies of one kind, long enough).
bool ContentionMeasured(const std::vector<SpeedSample>& samples);

// The contention to expect before it is measured. A batch starts with every lane busy, so the
// speed a job has alone is only seen at the batch's end, which is where the estimate needs it.
// Each job's encoders spread over all `cores`; `lanes` jobs share them, 1 / lanes of the cores
// each. A job's speed on c cores is taken as Amdahl's 1 / ((1 - p) + p / c) with a parallel share
// p of 0.9 (below one core it is plain time sharing), and the exponent is the one that gives the
// speed-up from lanes jobs to one. 0 for one lane or an unknown core count.
double ContentionPrior(int lanes, int cores);

// The estimate of a batch at `now` from its model's jobs and schedule (callers hold the model's
// lock): the jobs not set up yet run in the rounds still to come, the queued ones in their round;
// failed and aborted jobs are no part of it. Unknown (-1 throughout) until the batch has started.
BatchEtaResult EstimateBatchAt(const std::vector<ConvertJob>& jobs, const BatchSchedule& schedule,
                               std::chrono::steady_clock::time_point now);

// The pixels of a "WxH" size text (0 when it is none).
int64_t PixelsOf(const std::string& size);

}  // namespace tessivane::cli
