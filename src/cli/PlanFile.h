// The plan of `tessivane-cli plan` (docs/scale-out.md has the format): one JSON object a line, each
// an entry that one `run-plan` runs on whatever machine the scheduler picks, and the results
// folder beside the plan where each entry's result lands (one file per entry, written whole under
// a temporary name and renamed).
//
// An entry is a job record (jobs/JobJson.h) with absolute paths and its preset embedded, the
// source's size and modification time as the plan saw them, and its place in the plan. Entries
// of other kinds (parts of one file cut in time ranges, and the join that waits for them) carry
// "kind" and "after"; this version runs "job" entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/BatchModel.h"
#include "cli/CliSupport.h"
#include "jobs/Chunks.h"
#include "jobs/JobRecord.h"

namespace tessivane::cli {

// The version of the plan's lines this program writes, and the newest it reads.
inline constexpr int kPlanVersion = 1;

// A plan (or a result) this program cannot use; the message says which line and why.
class PlanError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the plan saw of a source: its size in bytes and its modification time in nanoseconds
// since the epoch.
struct SourceStamp {
  int64_t size = -1;
  int64_t mtime_ns = -1;
  bool operator==(const SourceStamp&) const = default;
};
// The stamp of `path` now; none when it cannot be read.
std::optional<SourceStamp> StampOf(const std::string& path);

struct PlanEntry {
  std::size_t index = 0;              // its place in the plan, from 0
  std::string kind = "job";           // "job", "chunk", "sound" or "join"
  std::vector<std::size_t> after;     // entries whose results this one needs first (a join's parts)
  std::optional<std::size_t> part_of;  // a chunk's or sound's join entry
  SourceStamp stamp;
  // The output's name was a file already when the plan was made (--overwrite): that file is no
  // sign of a finished run, only a result of this entry is.
  bool replaces = false;
  jobs::TJobRecord job;               // absolute Source and Output; a join's: the whole file's job
  std::optional<jobs::TJoinStep> join;  // a join's step
};

// Whether an entry of this kind runs a job record of its own (a join runs no encoder).
inline bool RunsJob(const PlanEntry& entry) { return entry.kind != "join"; }

// The join step as JSON, and back (strict: PlanError for a missing, unknown or mistyped field).
Json JoinStepJson(const jobs::TJoinStep& step);
jobs::TJoinStep JoinStepFromJson(const Json& json);

std::string PlanEntryText(const PlanEntry& entry);  // one line, no newline
// Throws PlanError (also for a job record that does not read: jobs::TJobRecordError's text).
PlanEntry PlanEntryFromText(const std::string& text);
// Every entry of the plan at `path`, in order; each entry's index must be its line's place, and a
// join's parts entries before it that name it.
std::vector<PlanEntry> ReadPlan(const std::string& path);

// Entry `index` of the plan at `path`, parsing that line alone; `count` gets the number of
// entries. None when the plan has no such entry.
std::optional<PlanEntry> ReadPlanEntry(const std::string& path, std::size_t index, std::size_t& count);

// The results folder of a plan: "<plan>.results" beside it.
std::string ResultsFolder(const std::string& plan_path);
// The result file of entry `index`: "<results>/<index>.json".
std::string ResultPath(const std::string& plan_path, std::size_t index);

// What became of one entry's run, as `collect` needs it to print convert's lines.
struct PlanResult {
  std::size_t index = 0;
  std::string source, output;  // the entry's, for a check that the result is of this plan
  JobOutcome outcome = JobOutcome::kFail;  // kDone, kFail or kAbort
  std::string message;
  bool output_written = false;
  bool skipped = false;  // the output was there already and read back: nothing was run
  std::vector<StreamReport> streams;  // with --copy-compatible
  std::optional<LoudnessSummary> loudness;  // with --loudness
  double seconds = 0;  // wall time of the run-plan
  std::string host;
};

Json PlanResultJson(const PlanResult& result);
PlanResult PlanResultFromJson(const Json& json);  // throws PlanError
// The result at `path`; none when there is no file. Throws PlanError for a file that does not read.
std::optional<PlanResult> ReadPlanResult(const std::string& path);

// Writes `text` to `path` through a temporary file in the same folder and a rename, so a reader
// sees the old file or the whole new one. "" or what failed.
std::string WriteFileAtomically(const std::string& path, const std::string& text);

// `tessivane-cli collect PLAN [--json]`: convert's end summary from the results; the exit status.
int CollectPlan(const std::string& plan_path, bool json);

}  // namespace tessivane::cli
