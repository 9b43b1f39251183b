// `tessivane-cli convert --chunks`: one job of the batch encoded in chunks on this machine (the
// records and the join of jobs/Chunks.h), its parts running at once on a component of their own.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "cli/ConvertProgress.h"
#include "jobs/Chunks.h"
#include "jobs/JobRecord.h"

namespace tessivane {
class TEngineComponent;
}

namespace tessivane::cli {

// What became of a job offered for chunks.
struct TChunkedOutcome {
  bool Chunked = false;  // false: the job was not cut (Note says why when chunks were asked for)
  std::string Note;
};

// The parts and the join of `job` when `chunks` (N, or -1 for the rule of AutoChunkCount) and the
// job allow cutting it (the parts beside its output); none when it runs whole, with `note` saying
// why when chunks were asked for (or the source's video could not be read to cut it).
std::optional<jobs::TChunkPlan> PlanChunkedJob(const jobs::TJobRecord& job, int chunks, std::string& note);

// The batch settings of a job's parts running at once on `cores`: `batch` as it is, but codec
// threads left to the policy become a third more than each part's share of the cores.
jobs::TBatchSettings PartBatchSettings(const jobs::TBatchSettings& batch, int cores, std::size_t parts);

// Runs `job` (number `index` of `batch`) in chunks on `component` when `chunks` (N, or -1 for the
// rule of AutoChunkCount) and the job allow it, and reports it to `batch` like any job (its start,
// its progress as the parts' sum, its end with the join's outcome). Returns Chunked false, having
// reported nothing, when the job runs the usual way. `stop_requested` is polled while the parts
// run; a stop ends them and the job is aborted. `render` is called on this thread meanwhile.
TChunkedOutcome RunChunkedJob(TEngineComponent& component, const jobs::TJobRecord& job, int chunks,
                              ConvertBatch& batch, std::size_t index, const std::function<bool()>& stop_requested,
                              const std::function<void()>& render);

}  // namespace tessivane::cli
