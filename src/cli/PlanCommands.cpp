// tessivane-cli plan, run-plan and collect: a batch written down as a plan that other engines run
// (a Slurm job array, GNU parallel over ssh), one entry per task, and the end summary of convert
// made from the entries' results. docs/scale-out.md describes the format and the commands.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "cli/BatchJobs.h"
#include "cli/BatchSummary.h"
#include "cli/ChunkedConvert.h"
#include "cli/CliSupport.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/ConvertProgress.h"
#include "cli/ConvertSupport.h"
#include "cli/ConvertTarget.h"
#include "cli/PlanFile.h"
#include "component/EngineComponent.h"
#include "component/OutputCommit.h"
#include "engine/ThreadPolicy.h"
#include "jobs/BatchWait.h"
#include "jobs/Chunks.h"
#include "jobs/JobRecord.h"
#include "jobs/JobRunner.h"
#include "probe/ReadBack.h"
#include "profiles/Profiles.h"
#include "quality/TargetQuality.h"

namespace tessivane::cli {
namespace {

namespace fs = std::filesystem;

// Returns the exit status for bad usage, so that a caller can print the message and leave in one
// return statement.
int UsageError(const char* command, const std::string& message) {
  std::fprintf(stderr, "tessivane-cli %s: %s\nRun 'tessivane-cli %s --help' for the options.\n", command,
               message.c_str(), command);
  return 2;
}

const char* PlanUsage() {
  return "Usage: tessivane-cli plan -f FORMAT|--preset NAME|FILE -o DIR [convert's options] FILE|FOLDER... > PLAN\n"
         "Writes the jobs convert would run as a plan: one JSON line per file with its job record (the\n"
         "preset embedded, the output name resolved now with the window's naming rules), and the\n"
         "source's size and modification time. 'tessivane-cli run-plan' runs one entry of it,\n"
         "'tessivane-cli submit' hands it to Slurm or GNU parallel, 'tessivane-cli collect' reports.\n"
         "The options are convert's (see 'tessivane-cli convert --help'), without -j, --json and\n"
         "--target-size: the engine running the plan decides how many jobs run at once.\n"
         "With --chunks N|auto a long video is cut as convert cuts it (auto by this machine's cores):\n"
         "its parts and its sound become entries of their own, and a join entry after all others\n"
         "joins them into the file's output once they are done.\n"
         "Paths in the plan are absolute: every worker must see the sources and the output folder\n"
         "under the same paths (shared storage), unless submit --parallel --transfer moves them.\n";
}

const char* RunPlanUsage() {
  return "Usage: tessivane-cli run-plan PLAN [--index I|--offset K] [--cores C] [--together N] [--here]\n"
         "Runs entry I of the plan (from 0). Without --index the entry comes from the environment:\n"
         "SLURM_ARRAY_TASK_ID (an array 0..N-1 over the plan), JOB_COMPLETION_INDEX (from 0), or\n"
         "PARALLEL_SEQ (GNU parallel's sequence number, from 1: entry PARALLEL_SEQ - 1).\n"
         "An entry whose output exists and reads back is skipped; a source whose size or modification\n"
         "time differs from the plan's fails. The result goes to PLAN.results/I.json, written whole.\n"
         "  --offset K     the variable's index plus K (an array over entries K and on)\n"
         "  --cores C      the job's share of this machine: C cores (a scheduler's allocation)\n"
         "  --together N   N runs share this machine's cores (GNU parallel's --jobs N)\n"
         "  --here         PLAN is the entry's own line; the source is FOLDER/NAME (its own folder's\n"
         "                 name and its name) in the current folder, the output I.EXT, the result\n"
         "                 I.json (a worker without shared storage)\n"
         "Exit status: 0 Done or skipped, 1 failed, 2 bad usage, 128+N stopped by signal N.\n";
}

const char* CollectUsage() {
  return "Usage: tessivane-cli collect PLAN [--json]\n"
         "Prints what convert prints at its end from the plan's results: one line per file (Done,\n"
         "Fail, Abort), the totals on stderr, or with --json the end events. Entries without a\n"
         "result are named on stderr and count as aborted.\n"
         "Exit status: 0 every entry Done, 1 an entry failed or has no result, 2 bad usage.\n";
}

std::string HostName() {
  char host[256] = {};
  // The size passed is one less than the zeroed buffer, so the text ends in a null byte even when
  // the name is cut. If the call fails the result is an empty string.
  gethostname(host, sizeof host - 1);
  return host;
}

// ---------------------------------------------------------------- plan

int RunPlanCommand(const Args& args) {
  // Stdout carries the plan itself, so warnings, notes and the count go to stderr. No line is
  // written until all entries are known, so a refusal on the way leaves stdout empty. Returns 2
  // for bad usage or libraries that do not load, 1 when the plan cannot be written, and 0
  // otherwise.
  ConvertRequest request;
  if (const std::string error = ParseConvertArgs(args, request); !error.empty()) return UsageError("plan", error);
  if (request.help) {
    std::fputs(PlanUsage(), stdout);
    return 0;
  }
  if (request.jobs != 0) return UsageError("plan", "-j does not go with plan: the engine running the plan decides");
  if (request.json) return UsageError("plan", "--json does not go with plan: the plan is JSON already");
  if (request.target_size) return UsageError("plan", "--target-size does not go with plan (two passes run with convert)");
  if (request.max_size_percent || request.verify || request.strict)
    return UsageError("plan", "--max-size, --verify and --strict do not go with plan (a plan's target is the preset's)");
  if (request.target_quality && request.preset.empty())
    return UsageError("plan", "--target-quality needs --preset");

  profiles::ProfileState state;
  jobs::TBatchChoices choices;
  if (const std::string error = ChooseForBatch(request, state, choices); !error.empty()) return UsageError("plan", error);
  // With a preset there is no extension yet; ChoosePreset gets the empty string further down,
  // before OutputNames is built from it.
  std::string extension = request.preset.empty() ? profiles::OutputExtension(state.CurrentOutputType) : std::string();
  std::error_code ec;
  if (!fs::is_directory(request.output_folder, ec))
    return UsageError("plan", "the output folder '" + request.output_folder + "' does not exist or is not a folder");
  // Workers run in other current folders, so a relative path would mean something else there. The
  // clean-up is by text alone: "/data/a/../b" becomes "/data/b" without a look at symbolic links.
  const std::string output_folder = fs::absolute(request.output_folder, ec).lexically_normal().string();

  std::vector<std::string> warnings;
  std::vector<std::string> files = CollectInputFiles(request.inputs, warnings);
  for (const auto& w : warnings) std::fprintf(stderr, "tessivane-cli plan: %s\n", w.c_str());
  if (files.empty()) return UsageError("plan", "no input files found");
  // Done before the naming, the stamps and the job records, which all take these paths.
  for (std::string& f : files) f = fs::absolute(f, ec).lexically_normal().string();

  TEngineComponent component;
  if (!component.LoadLibraries(CliLibraryFolder(), true)) {
    std::fprintf(stderr, "%s\n", component.LastError().c_str());
    return 2;
  }
  presets::TPreset preset;
  if (!request.preset.empty()) {
    if (const std::string error = ChoosePreset(request, preset, choices, extension); !error.empty())
      return UsageError("plan", error);
    if (const std::string error = CheckQualityTargetUse(request, preset); !error.empty()) return UsageError("plan", error);
    // --target-quality is embedded as the preset's own target, so that the worker searches.
    preset.Target = BatchQualityTarget(request, preset);
  }

  OutputNames names(output_folder, extension, request.overwrite, files);
  // A file cut in chunks: its parts' entries go in its place, its join after every other entry
  // (a scheduler runs the plan as two arrays, the joins waiting for the rest). The entries are
  // written once all are known, the parts naming their joins.
  std::vector<PlanEntry> entries, joins;
  // Runs in step with `entries`: each push to one needs a push to the other. It holds positions in
  // `joins`, because a join's place in the plan depends on how many entries come before the joins.
  std::vector<std::size_t> join_of;  // for each of `entries`: its join in `joins`, or npos
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  for (std::size_t j = 0; j < files.size(); ++j) {
    const std::string& source = files[j];
    PlanEntry entry;
    // A source that cannot be looked at gets a default stamp and keeps its entry, so one bad file
    // does not stop the plan for the others.
    entry.stamp = StampOf(source).value_or(SourceStamp{});
    const jobs::TSourceFacts facts = jobs::ProbeSourceFacts(component.AVProbe(), source);
    // Name only proposes an output name; it is taken by the Claim below, once the job is known to
    // be able to run.
    const std::string output = names.Name(source);
    entry.job = jobs::BuildJobRecord(j, source, facts, output, choices);
    // A job that cannot run leaves its name to the next, as in convert; its entry stays, and its
    // run fails with the reason.
    bool runs = facts.Probed;
    if (runs) {
      try {
        // Called only for the exception it throws when the record gives no usable options; its
        // result is dropped.
        jobs::TaskOutputOptions(entry.job);
      } catch (const std::exception&) {
        runs = false;
      }
    }
    if (runs) names.Claim(output);
    // Noted at planning time, since a later run can no longer tell a file that was there before
    // the plan from one an entry of the plan wrote. FinishedBefore decides by it.
    entry.replaces = profiles::PathExistsOnDisk(output);
    std::optional<jobs::TChunkPlan> chunked;
    if (runs && request.chunks != 0) {
      std::string note;
      // Without a chunk plan the file goes on as a plain entry, and the note says why it was not
      // cut.
      chunked = PlanChunkedJob(entry.job, request.chunks, note);
      if (!note.empty()) std::fprintf(stderr, "tessivane-cli plan: %s: not in chunks: %s\n", source.c_str(), note.c_str());
    }
    if (!chunked) {
      entries.push_back(std::move(entry));
      join_of.push_back(kNone);
      continue;
    }
    // The video chunks come first and the other part, if there is one, last. The loop below tells
    // them apart by position: below Parts.size() is a "chunk", beyond it is the "sound".
    std::vector<jobs::TJobRecord> parts = chunked->Parts;
    if (chunked->Other) parts.push_back(*chunked->Other);
    // The join starts as a copy of the plain entry, so it keeps the file's own job, stamp and
    // `replaces`, while the parts get jobs and outputs of their own.
    PlanEntry join = entry;
    join.kind = "join";
    join.join = chunked->Join;
    for (std::size_t p = 0; p < parts.size(); ++p) {
      PlanEntry part;
      part.kind = p < chunked->Parts.size() ? "chunk" : "sound";
      // Each part carries the stamp of the whole source, so a run of any one part notices a source
      // that has changed.
      part.stamp = entry.stamp;
      part.job = std::move(parts[p]);
      // A part file from before is no finished part of this plan; only its result makes it one.
      part.replaces = profiles::PathExistsOnDisk(part.job.Output);
      // The size before the push is the part's own index. It stays valid because joins are only
      // appended behind these entries.
      join.after.push_back(entries.size());
      entries.push_back(std::move(part));
      join_of.push_back(joins.size());
    }
    joins.push_back(std::move(join));
  }
  // `entries` does not grow in this loop, so its size is the number of entries ahead of the joins.
  // Example: three files, the second cut into two chunks and a sound part, give entries 0 to 4,
  // with 1 to 3 as parts. They belong to the first join, so their part_of is 5 + 0 = 5.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].index = i;
    if (join_of[i] != kNone) entries[i].part_of = entries.size() + join_of[i];
  }
  for (std::size_t k = 0; k < joins.size(); ++k) {
    joins[k].index = entries.size() + k;
    entries.push_back(std::move(joins[k]));
  }
  for (const PlanEntry& entry : entries) {
    const std::string text = PlanEntryText(entry) + '\n';
    // A short write, as on a full disk or a closed pipe, ends the command with 1, so that a script
    // does not take a cut plan for a whole one.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
      std::fprintf(stderr, "tessivane-cli plan: cannot write the plan: %s\n", std::strerror(errno));
      return 1;
    }
  }
  // Stdout is buffered, so a failed write may show only here. Without this check a cut plan could
  // still end with status 0.
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "tessivane-cli plan: cannot write the plan: %s\n", std::strerror(errno));
    return 1;
  }
  if (joins.empty())
    std::fprintf(stderr, "%zu entries planned\n", entries.size());
  else
    std::fprintf(stderr, "%zu entries planned (%zu %s in chunks)\n", entries.size(), joins.size(),
                 joins.size() == 1 ? "file" : "files");
  return 0;
}

// ---------------------------------------------------------------- run-plan

volatile sig_atomic_t g_plan_stop = 0;
// Only stores a number, which is about all a signal handler may do. It keeps the signal's number
// instead of a plain flag because the exit status is made from it: SIGTERM, 15, gives 143.
void OnPlanStop(int signal_number) { g_plan_stop = signal_number; }

// The entry to run: --index, else the schedulers' variables (each with its own base).
std::optional<std::size_t> EntryIndexFromEnvironment(std::string& from) {
  // The first variable that is set and not empty decides, even when its value is bad; the later
  // ones are not tried then. The caller tells the two failures apart by `from`: empty means no
  // variable was set, a name means that variable's value was refused.
  struct Source {
    const char* name;
    int base;
  };
  for (const Source s : {Source{"SLURM_ARRAY_TASK_ID", 0}, Source{"JOB_COMPLETION_INDEX", 0}, Source{"PARALLEL_SEQ", 1}}) {
    const char* value = std::getenv(s.name);
    if (!value || !*value) continue;
    from = s.name;
    char* end = nullptr;
    // Cleared first because strtoll sets errno on overflow but does not reset it on success.
    errno = 0;
    const long long n = std::strtoll(value, &end, 10);
    if (errno || *end || n < s.base) return std::nullopt;
    // Counts from 0 whatever the variable's base: PARALLEL_SEQ=1 gives entry 0, and PARALLEL_SEQ=0
    // was refused above as below its base.
    return static_cast<std::size_t>(n - s.base);
  }
  from.clear();
  return std::nullopt;
}

// An empty result means the source is unchanged. When both size and time differ, both reasons are
// given, joined by a semicolon.
std::string SizeChange(const SourceStamp& planned, const SourceStamp& now, bool with_time) {
  std::string what;
  if (planned.size != now.size)
    what = "its size is " + std::to_string(now.size) + " bytes, the plan's " + std::to_string(planned.size);
  if (with_time && planned.mtime_ns != now.mtime_ns) {
    if (!what.empty()) what += "; ";
    what += "it was modified after the plan was made";
  }
  return what;
}

// The entry's job run through the job runner on its own component, as convert runs one; fills
// `result` from the end report.
void RunEntryJob(const jobs::TJobRecord& planned, int core_share, PlanResult& result) {
  // The order matters: the quality search settles the record first, then the component gets its
  // settings and core share, and only then is the task prepared and started. Each early return has
  // filled in the outcome and the message, so the caller can write the result as it is.
  TEngineComponent component;
  if (!component.LoadLibraries(CliLibraryFolder(), true)) {
    result.outcome = JobOutcome::kFail;
    result.message = component.LastError();
    return;
  }
  // A quality target travels in the record's preset: the value is searched here, on the worker,
  // within the entry's share of the cores (and its cache is the worker's).
  jobs::TJobRecord record = planned;
  // A target is searched only when the preset also has a video part for the value to apply to.
  if (record.Preset && record.Preset->Target && record.Preset->Video) {
    quality::TTargetRequest wanted;
    wanted.Target = *record.Preset->Target;
    quality::TTargetSettings settings;
    // A share of 0 means that neither --cores nor --together was given, and the search may then
    // use all usable cores.
    settings.Cores = core_share > 0 ? core_share : UsableCores();
    settings.Stopped = [] { return g_plan_stop != 0; };
    const quality::TTargetReport report = quality::FindTargetQuality(record, wanted, settings);
    // Looked at before the report's error, so that a search cut short by a signal counts as
    // stopped and not as failed.
    if (g_plan_stop) {
      result.outcome = JobOutcome::kAbort;
      result.message = "not started";
      return;
    }
    if (!report.Error.empty()) {
      result.outcome = JobOutcome::kFail;
      result.message = "the quality search failed: " + report.Error;
      return;
    }
    quality::ApplyTargetValue(record, report.Value);
    std::fprintf(stderr, "tessivane-cli run-plan: %s: %s %.4g wanted: value %d, predicted %.4g, %d trial%s%s%s\n",
                 record.Source.c_str(), report.Metric.c_str(), report.Wanted, report.Value, report.Predicted,
                 report.Trials, report.Trials == 1 ? "" : "s", report.Reached ? "" : "; ", report.Message.c_str());
  }
  jobs::ApplyBatchSettings(component, record.Batch);
  if (core_share > 0) component.SetCoreShare(core_share);

  std::mutex mutex;
  jobs::TBatchWait wait;
  bool started = false;
  jobs::TJobEnd end_copy;
  TFFmpeg::TTaskOutcome outcome;
  jobs::TJobEvents events;
  events.Started = [&](jobs::TJobId) {
    std::lock_guard lock(mutex);
    started = true;
  };
  // The end report only points to its outcome. The outcome is copied and the pointer turned to
  // that copy, so what is read after the run does not hang on an object of the runner's.
  events.Ended = [&](jobs::TJobId, const jobs::TJobEnd& end) {
    std::lock_guard lock(mutex);
    end_copy = end;
    if (end.Outcome) outcome = *end.Outcome;
    end_copy.Outcome = &outcome;
  };
  events.BatchEnded = wait.EndedEvent();
  jobs::TComponentJobRunner runner(component, std::move(events));
  const jobs::TJobSetup setup = runner.Prepare(record);
  // A failed build leaves its task in the component, so it is deleted here before the function
  // returns.
  if (setup.Stage == jobs::TJobSetup::TStage::kBuildFailed) runner.DeleteTask(setup.Task);
  if (!setup.Ready()) {
    // When a signal has come by now, the entry counts as stopped, whatever the setup says.
    result.outcome = g_plan_stop ? JobOutcome::kAbort : JobOutcome::kFail;
    result.message = g_plan_stop ? "not started" : setup.Message;
    return;
  }
  wait.StartAndWait(component, 1, [] { return g_plan_stop != 0; });
  // Also waits for the worker thread, so the callbacks are over and the values they filled can be
  // read below without the lock.
  runner.RemoveAllTasks();
  // An exception outranks a signal, and a signal outranks a finished run. A job that reached its
  // end while a stop was asked for is therefore an abort, and its output is handled as a stopped
  // run's.
  result.outcome = end_copy.Exception                        ? JobOutcome::kFail
                   : (!end_copy.Finished || g_plan_stop) ? JobOutcome::kAbort
                                                             : JobOutcome::kDone;
  result.output_written = outcome.OutputWritten;
  if (end_copy.Exception) result.message = end_copy.Message;
  // An abort that did write something gets no message here; RunRunPlan sets it when it moves the
  // part aside.
  if (result.outcome == JobOutcome::kAbort && !result.output_written)
    result.message = started ? "stopped before anything playable was written" : "not started";
  // Done has to mean that an output exists, since joins and collect build on it. A run that ended
  // well without writing one becomes a failure.
  if (result.outcome == JobOutcome::kDone && !result.output_written) {
    result.outcome = JobOutcome::kFail;
    result.message = "no output was written";
  }
  if (record.Engine.CopyCompatible)
    for (const auto& stream : outcome.Streams)
      result.streams.push_back({MediaKindName(stream.Kind), stream.Copied ? "copied" : "encoded"});
  // Reported only when the job asked for loudness and a measurement took place; otherwise the
  // result has no loudness part.
  if (record.Engine.Loudness && outcome.Loudness.Measured) {
    const TLoudnessReport& report = outcome.Loudness;
    LoudnessSummary s;
    s.measured_lufs = report.InputLoudness;
    s.measured_true_peak = report.InputTruePeak;
    s.target_lufs = report.TargetLoudness;
    s.ceiling = report.TruePeakCeiling;
    s.gain_db = report.GainDb;
    s.limiter_db = report.MaxLimiterReductionDb;
    s.reached = report.Reached;
    s.reached_lufs = report.OutputLoudness;
    s.measured_s = report.MeasuredSeconds;
    s.shortfall = report.Shortfall == TLoudnessReport::TShortfall::Ceiling     ? "ceiling"
                  : report.Shortfall == TLoudnessReport::TShortfall::GainLimit ? "gain limit"
                  : report.Shortfall == TLoudnessReport::TShortfall::TooLittleSound ? "too little sound"
                                                                                    : "";
    result.loudness = s;
  }
  // Comes after the outcome has been settled, so that a run turned into a failure above does not
  // touch the file's time.
  if (result.outcome == JobOutcome::kDone && record.KeepFileTime) CopyFileTime(record.Source, record.Output);
}

// A join entry: its parts' files joined into the file's output once every part's result says
// Done, the parts removed after a join that read back.
void RunJoinEntry(const PlanEntry& entry, const std::string& plan_path, PlanResult& result) {
  // Starts as a failure, so the early returns below only have to set the message. The parts are
  // all checked before the join begins, and the first one that is not Done ends the run with
  // nothing joined or removed.
  result.outcome = JobOutcome::kFail;
  for (const std::size_t part : entry.after) {
    const std::string name = "part entry " + std::to_string(part);
    std::optional<PlanResult> done;
    try {
      done = ReadPlanResult(ResultPath(plan_path, part));
    } catch (const PlanError& e) {
      result.message = name + ": " + e.what();
      return;
    }
    // A result of another plan under the same name is none of this one's.
    if (done && (done->index != part || done->source != entry.job.Source)) done.reset();
    if (!done) {
      result.message = name + " has no result: the join runs once its parts are done";
      return;
    }
    if (done->outcome != JobOutcome::kDone) {
      result.message = name + (done->outcome == JobOutcome::kAbort ? " was stopped" : " failed") +
                       (done->message.empty() ? std::string() : ": " + done->message);
      return;
    }
  }
  const jobs::TJoinStep& step = *entry.join;
  const jobs::TJoinResult joined = jobs::JoinChunks(step);
  // On a problem the function returns before the removal, so the parts stay and the join can be
  // run again.
  if (!joined.Problem.empty()) {
    result.message = joined.Problem;
    return;
  }
  // RemoveChunkParts takes a chunk plan, while the entry holds only the paths. A plan with just
  // the outputs filled in is built for it.
  jobs::TChunkPlan parts;
  for (const std::string& path : step.VideoParts) {
    parts.Parts.emplace_back();
    parts.Parts.back().Output = path;
  }
  // An empty path means the file had no sound part of its own, so there is none to remove.
  if (!step.OtherPart.empty()) {
    parts.Other.emplace();
    parts.Other->Output = step.OtherPart;
  }
  jobs::RemoveChunkParts(parts);
  result.outcome = JobOutcome::kDone;
  result.output_written = true;
  if (entry.job.KeepFileTime) CopyFileTime(entry.job.Source, entry.job.Output);
}

// Whether the entry's output is its finished run from before. Only a whole output is ever under
// its final name (the engine renames it there after its read-back, and a stopped run's part is
// moved aside): one that reads back is done, unless this entry's result says its run did not end
// so, or the file was there before the plan (--overwrite: it is to be replaced) and no result
// says this entry wrote it.
bool FinishedBefore(const PlanEntry& entry, const std::string& output, const std::string& result_path) {
  // The cheap tests come first and the read-back, which opens the media, last. Example: the output
  // exists and no result is found. If the file was there when the plan was made, it is not this
  // plan's work and the entry runs; if not, the read-back decides.
  std::error_code ec;
  if (!fs::exists(output, ec)) return false;
  std::optional<PlanResult> previous;
  // With --here the path is empty: no earlier result is looked up, and only `replaces` and the
  // read-back count.
  if (!result_path.empty()) {
    try {
      previous = ReadPlanResult(result_path);
    } catch (const PlanError&) {
      // A result that cannot be read counts as none, which at worst means the work is done again.
      previous.reset();
    }
  }
  // A result that names another output belongs to other work and says nothing about this entry.
  if (previous && previous->output != entry.job.Output) previous.reset();
  if (previous && previous->outcome != JobOutcome::kDone) return false;
  if (entry.replaces && !previous) return false;
  return ReadBackMedia(output, {}, BaseName(output)).Problem.empty();
}

int RunRunPlan(const Args& args) {
  // Finds the entry, checks it against its source, does or skips the work, and writes the result
  // file. Bad usage and a plan that cannot be read end with 2 before there is a result. Later
  // outcomes, failures and stops included, are written down, except when the libraries do not
  // load.
  std::string plan_path, index_text, cores_text, together_text;
  bool help = false, here = false;
  CLI::App app;
  ConfigureCommandLine(app);
  app.add_flag("-h,--help", help);
  CLI::Option* index_option = app.add_option("--index", index_text);
  CLI::Option* cores_option = app.add_option("--cores", cores_text);
  CLI::Option* together_option = app.add_option("--together", together_text);
  std::string offset_text;
  CLI::Option* offset_option = app.add_option("--offset", offset_text);
  app.add_flag("--here", here);
  app.add_option("plan", plan_path);
  if (const auto problem = ParseCommandLine(app, args)) return UsageError("run-plan", problem.Message());
  if (help) {
    std::fputs(RunPlanUsage(), stdout);
    return 0;
  }
  if (plan_path.empty()) return UsageError("run-plan", "no plan given");
  // The whole text must be a number from 0 up: an empty text, "12x", "-1" and a value too large
  // for long long are all refused.
  const auto whole = [](const std::string& t) -> std::optional<long long> {
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(t.c_str(), &end, 10);
    if (t.empty() || errno || *end || n < 0) return std::nullopt;
    return n;
  };
  std::size_t index = 0;
  if (index_option->count()) {
    const auto n = whole(index_text);
    if (!n) return UsageError("run-plan", "invalid --index '" + index_text + "': use a whole number from 0");
    index = static_cast<std::size_t>(*n);
  } else {
    std::string from;
    const auto n = EntryIndexFromEnvironment(from);
    if (from.empty())
      return UsageError("run-plan",
                        "no --index, and none of SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX, PARALLEL_SEQ is set");
    if (!n) return UsageError("run-plan", "invalid " + from + " '" + std::getenv(from.c_str()) + "'");
    index = *n;
    // Applies to the variable's index, for plans with more entries than one array holds: task 3
    // with --offset 1000 runs entry 1003.
    if (offset_option->count()) {
      const auto k = whole(offset_text);
      if (!k) return UsageError("run-plan", "invalid --offset '" + offset_text + "': use a whole number from 0");
      index += static_cast<std::size_t>(*k);
    }
  }
  if (offset_option->count() && index_option->count()) return UsageError("run-plan", "--offset does not go with --index");
  int core_share = 0;
  if (cores_option->count()) {
    const auto n = whole(cores_text);
    if (!n || *n < 1 || *n > 4096) return UsageError("run-plan", "invalid --cores '" + cores_text + "': use a whole number from 1");
    core_share = static_cast<int>(*n);
  }
  if (together_option->count()) {
    const auto n = whole(together_text);
    if (!n || *n < 1 || *n > 4096)
      return UsageError("run-plan", "invalid --together '" + together_text + "': use a whole number from 1");
    // The runs divide the smaller of --cores and the usable cores, or all usable cores without
    // --cores. The share replaces the value of --cores from here on.
    const int share = CoresPerJob(core_share > 0 ? std::min(core_share, UsableCores()) : UsableCores(), static_cast<int>(*n));
    core_share = share;
  }

  // The entry: only its own line is parsed.
  std::optional<PlanEntry> found;
  // Serves only the message for an index that is not in the plan.
  std::size_t count = 0;
  try {
    if (here) {
      // A worker's own copy of its entry is a plan of that one line.
      std::ifstream in(plan_path, std::ios::binary);
      std::string line;
      if (!in || !std::getline(in, line)) throw PlanError("cannot read the entry '" + plan_path + "'");
      found = PlanEntryFromText(line);
      count = 1;
      // The line carries its own index. If it is not the one asked for, the entry counts as not
      // found, so that no other entry's work is reported under this number.
      if (found->index != index) found.reset();
    } else {
      found = ReadPlanEntry(plan_path, index, count);
    }
  } catch (const PlanError& e) {
    std::fprintf(stderr, "tessivane-cli run-plan: %s\n", e.what());
    return 2;
  }
  if (!found)
    return UsageError("run-plan", "the plan has " + std::to_string(count) + " entries, no entry " + std::to_string(index));
  PlanEntry& entry = *found;
  if (!RunsJob(entry) && here)
    return UsageError("run-plan", "entry " + std::to_string(index) +
                                      " is a join, which runs where its parts are (not with --here)");
  // A part whose file's join is done was removed after the join: it is done too.
  std::optional<PlanEntry> join_entry;
  // A finished join deletes its parts' files, so a part run again would find its output missing
  // and encode it anew. The join entry is read so that its finished output can stand in for the
  // part's.
  if (entry.part_of && !here) {
    std::size_t ignored = 0;
    try {
      join_entry = ReadPlanEntry(plan_path, *entry.part_of, ignored);
    } catch (const PlanError& e) {
      std::fprintf(stderr, "tessivane-cli run-plan: %s\n", e.what());
      return 2;
    }
    if (!join_entry || join_entry->kind != "join")
      return UsageError("run-plan", "entry " + std::to_string(index) + " is part of entry " +
                                        std::to_string(*entry.part_of) + ", which is no join entry");
  }
  // A reference, so the new paths set for --here also change entry.job, which FinishedBefore
  // reads. The result's names are copied before that, because collect drops a result whose source
  // or output differs from the plan's.
  jobs::TJobRecord& record = entry.job;
  PlanResult result;
  result.index = index;
  result.source = record.Source;  // the plan's names, also for a worker's copies
  result.output = record.Output;
  result.host = HostName();
  std::error_code ec;
  std::string result_path = ResultPath(plan_path, index);
  // Example for entry 7: the source "/data/show/a.avi" is read from "show/a.avi" under the current
  // folder, the output "/out/a.mp4" is written as "7.mp4", and the result as "7.json".
  if (here) {
    const fs::path source(record.Source);
    record.Source = (fs::current_path(ec) / source.parent_path().filename() / source.filename()).string();
    record.Output = (fs::current_path(ec) / (std::to_string(index) + fs::path(record.Output).extension().string())).string();
    result_path = (fs::current_path(ec) / (std::to_string(index) + ".json")).string();
  } else {
    fs::create_directories(ResultsFolder(plan_path), ec);
  }

  struct sigaction action {};
  action.sa_handler = OnPlanStop;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND brings back the default action after the first signal, so a second one of the
  // same kind ends the process at once if the orderly stop takes too long. SA_RESTART lets
  // interrupted system calls go on where they would otherwise fail with EINTR.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  const auto begin = std::chrono::steady_clock::now();

  // Loaded here for the read-back; the job's own component loads them again (a no-op).
  const bool loaded = LoadLibrariesForCli();
  const auto now_stamp = StampOf(record.Source);
  // The order of this chain is part of its meaning. The source is checked before the output, so a
  // missing or changed source fails the entry even when an output is there. The finished-before
  // test comes ahead of both kinds of work, so that running a plan again does only what is left.
  if (!loaded) {
    return 2;
  } else if (!now_stamp) {
    result.outcome = JobOutcome::kFail;
    result.message = "'" + record.Source + "': the source is gone: " + std::strerror(errno);
  } else if (const std::string change = SizeChange(entry.stamp, *now_stamp, !here); !change.empty()) {
    // A worker's copy (--here) does not keep the modification time: its size must do.
    result.outcome = JobOutcome::kFail;
    result.message = "'" + record.Source + "': the source changed since the plan was made (" + change + ")";
  } else if (FinishedBefore(entry, record.Output, here ? std::string() : result_path) ||
             (join_entry && FinishedBefore(*join_entry, join_entry->job.Output, ResultPath(plan_path, join_entry->index)))) {
    result.outcome = JobOutcome::kDone;
    result.output_written = true;
    result.skipped = true;
  } else if (!RunsJob(entry)) {
    RunJoinEntry(entry, plan_path, result);
  } else {
    RunEntryJob(record, core_share, result);
    if (result.outcome == JobOutcome::kAbort && result.output_written) {
      // A stopped run leaves the part it wrote under the final name, where it would pass for the
      // finished output the next run skips: it is moved aside as the window keeps readable parts.
      const std::string aside = IncompleteOutputPath(record.Output);
      // Whether the part is moved or, failing that, removed, it should not stay under the final
      // name. The result then says that no output was written, as that name no longer holds one.
      if (rename(record.Output.c_str(), aside.c_str()) == 0) {
        result.message = "stopped; the readable part is kept as '" + aside + "'";
      } else {
        std::remove(record.Output.c_str());
        result.message = "stopped; the part written was removed";
      }
      result.output_written = false;
    }
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

  // SummaryLine takes a convert job, so the result is copied into one to be worded as convert
  // words it.
  ConvertJob shown;
  shown.source = result.source;
  shown.output = result.output;
  shown.outcome = result.outcome;
  shown.message = result.message;
  shown.output_written = result.output_written;
  std::fprintf(stderr, "entry %zu: %s%s\n", index, SummaryLine(shown).c_str(), result.skipped ? " (skipped: done before)" : "");
  // Failing to write the result is a failure of the run even when the job was Done: the join and
  // collect go by this file, not by the exit status.
  if (const std::string error = WriteFileAtomically(result_path, JsonText(PlanResultJson(result)) + "\n"); !error.empty()) {
    std::fprintf(stderr, "tessivane-cli run-plan: %s\n", error.c_str());
    return 1;
  }
  // The signal decides ahead of the outcome: SIGINT, 2, gives 130, so a scheduler can tell a stop
  // from a failure.
  if (g_plan_stop) return 128 + g_plan_stop;
  return result.outcome == JobOutcome::kDone ? 0 : 1;
}

}  // namespace

// ---------------------------------------------------------------- collect

namespace {

// What an entry of the plan is, for the list of entries without a result.
std::string EntryRole(const PlanEntry& entry, const std::vector<PlanEntry>& entries) {
  if (entry.kind == "join") return " (the join of its parts)";
  if (entry.kind == "sound") return " (its sound)";
  if (entry.kind != "chunk" || !entry.part_of) return {};
  // The chunk's number is its place among the chunks of its join's list, with the sound part left
  // out of the count. With a list of 4, 5 and 6 where 6 is the sound, entry 5 is chunk 2 of 2.
  // Plain entries have returned an empty text above.
  const std::vector<std::size_t>& after = entries[*entry.part_of].after;
  std::size_t number = 0, chunks = 0;
  for (const std::size_t a : after) {
    if (entries[a].kind != "chunk") continue;
    ++chunks;
    if (a == entry.index) number = chunks;
  }
  return " (chunk " + std::to_string(number) + " of " + std::to_string(chunks) + ")";
}

}  // namespace

// No job is run: the recorded results are fed into a ConvertBatch, which prints them as convert
// would. Entries and results are looked up by index throughout, so an entry's index has to be its
// position in the plan. Returns 2 when the plan cannot be read, else 0 or 1 by the outcomes.
int CollectPlan(const std::string& plan_path, bool json) {
  std::vector<PlanEntry> entries;
  try {
    entries = ReadPlan(plan_path);
  } catch (const PlanError& e) {
    std::fprintf(stderr, "tessivane-cli collect: %s\n", e.what());
    return 2;
  }
  // One line per file: a plain job's entry, or the join of a file cut in chunks (its parts are
  // counted under it), in the order of the files.
  std::vector<std::size_t> files;
  for (const PlanEntry& e : entries)
    if (!e.part_of) files.push_back(e.index);
  // Joins stand at the end of the plan, so the order of entries is not that of the files. With
  // entries 0, 4 and 5 carrying the Ids 0, 2 and 1, the sorted list is 0, 5, 4.
  std::stable_sort(files.begin(), files.end(),
                   [&](std::size_t a, std::size_t b) { return entries[a].job.Id < entries[b].job.Id; });
  // A job's position here is the same as in `files`, and the batch is told about jobs by that
  // position.
  std::vector<ConvertJob> jobs(files.size());
  for (std::size_t f = 0; f < files.size(); ++f) {
    jobs[f].source = entries[files[f]].job.Source;
    jobs[f].output = entries[files[f]].job.Output;
  }
  ConvertBatch batch(std::move(jobs), json ? DisplayMode::kJson : DisplayMode::kPlain, stdout, stderr);

  // All results are read before any file is reported, because a join's report also looks at its
  // parts. A result that cannot be read is named on stderr and then counts as missing.
  std::vector<std::optional<PlanResult>> results(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    try {
      results[i] = ReadPlanResult(ResultPath(plan_path, i));
    } catch (const PlanError& e) {
      std::fprintf(stderr, "tessivane-cli collect: %s\n", e.what());
    }
    // A result of another plan under the same name is none of this one's.
    const std::optional<PlanResult>& r = results[i];
    if (r && (r->index != i || r->source != entries[i].job.Source || r->output != entries[i].job.Output))
      results[i].reset();
  }
  std::vector<std::size_t> missing;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const PlanEntry& entry = entries[files[f]];
    const std::optional<PlanResult>& result = results[entry.index];
    if (!result || result->outcome != JobOutcome::kDone) {
      // A file in chunks that is not joined: what its parts say comes first (a failed part is why
      // the join never ran, or failed), then the parts and the join without a result.
      bool reported = false;
      for (const std::size_t a : entry.after) {
        const std::optional<PlanResult>& part = results[a];
        // Only the first part that is not Done is reported, so that each file ends once; the
        // others may have stopped for the same cause.
        if (part && part->outcome != JobOutcome::kDone && !reported) {
          batch.Terminated(f, part->outcome, "part entry " + std::to_string(a) + EntryRole(entries[a], entries) + ": " +
                                                 part->message, false);
          reported = true;
        }
      }
      // Collects the numbers of the parts without a result for the message, and adds them to the
      // list printed at the end.
      std::string without;
      for (const std::size_t a : entry.after)
        if (!results[a]) {
          missing.push_back(a);
          without += (without.empty() ? "" : ", ") + std::to_string(a);
        }
      if (!result) missing.push_back(entry.index);
      // Without a reported part there are two cases: no result at all, which is an abort, or a
      // failed or stopped result of the entry itself, which falls through to the report below.
      if (reported) continue;
      if (!result) {
        batch.Terminated(f, JobOutcome::kAbort,
                         without.empty() ? std::string("no result")
                                         : "no result (nor of part " + std::string(without.find(',') == std::string::npos ? "entry " : "entries ") + without + ")",
                         false);
        continue;
      }
    }
    std::error_code ec;
    // The result may be older than the state of the folder: an output moved or deleted since makes
    // a Done entry count as failed.
    if (result->outcome == JobOutcome::kDone && !fs::exists(entry.job.Output, ec)) {
      batch.Terminated(f, JobOutcome::kFail, "'" + entry.job.Output + "': the output is missing", false);
      continue;
    }
    // A file in chunks: its sound part measured the loudness.
    const PlanResult* loudness = result->loudness ? &*result : nullptr;
    for (const std::size_t a : entry.after)
      if (!loudness && results[a] && results[a]->loudness) loudness = &*results[a];
    // Streams and loudness are handed over before Terminated, since a job's end event is worded
    // once, from what the job holds at that moment.
    if (!result->streams.empty()) batch.ReportStreams(f, result->streams);
    if (loudness) batch.ReportLoudness(f, *loudness->loudness);
    batch.Terminated(f, result->outcome, result->message, result->output_written);
  }
  batch.Finish();
  const int done = batch.CountOutcome(JobOutcome::kDone);
  // Only files count, not entries: a joined file is Done by its join's result. A plan without
  // files gives 0.
  const int exit_status = done == static_cast<int>(files.size()) ? 0 : 1;
  batch.PrintSummary(exit_status);
  if (!missing.empty()) {
    // The numbers were gathered file by file, with parts ahead of their join, so they are sorted
    // for the list. Both listings stop at 50 entries; with 51 missing, the first ends in ", ...",
    // while the count before it is still the full one.
    std::sort(missing.begin(), missing.end());
    std::string list;
    for (std::size_t k = 0; k < missing.size() && k < 50; ++k) list += (k ? ", " : "") + std::to_string(missing[k]);
    if (missing.size() > 50) list += ", ...";
    std::fprintf(stderr, "%zu %s without a result: %s\n", missing.size(), missing.size() == 1 ? "entry" : "entries",
                 list.c_str());
    for (std::size_t k = 0; k < missing.size() && k < 50; ++k)
      std::fprintf(stderr, "  no result: entry %zu, %s%s\n", missing[k], entries[missing[k]].job.Source.c_str(),
                   EntryRole(entries[missing[k]], entries).c_str());
  }
  return exit_status;
}

namespace {

int RunCollect(const Args& args) {
  std::vector<std::string> files;
  bool json = false;
  // A value here means that the command is already over, with that exit status; without one,
  // `files` and `json` are filled in.
  if (const auto status = ParseFilesAndJson("collect", CollectUsage(), args, files, json)) return *status;
  if (files.size() != 1) return UsageError("collect", files.empty() ? "no plan given" : "one plan at a time");
  return CollectPlan(files[0], json);
}

}  // namespace

int RunPlan(const Args& args) { return RunPlanCommand(args); }
int RunPlanEntry(const Args& args) { return RunRunPlan(args); }
int RunCollectPlan(const Args& args) { return RunCollect(args); }

}  // namespace tessivane::cli
