// tessivane-cli convert: the window's conversion queue without the window. Every file becomes one
// job record built by the window's builder (jobs/JobRecord.h: profile filler, the user's choices,
// volume, aspect rule) with the window's output naming, and set up by the one job runner; up to N
// tasks run at once through the component.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "cli/BatchEta.h"
#include "cli/BatchJobs.h"
#include "cli/BatchPlan.h"
#include "cli/ChunkedConvert.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/ConvertProgress.h"
#include "cli/ConvertSupport.h"
#include "cli/ConvertTarget.h"
#include "component/EngineComponent.h"
#include "jobs/BatchWait.h"
#include "component/FFmpegTask.h"
#include "engine/ThreadPolicy.h"
#include "jobs/JobRecord.h"
#include "jobs/JobRunner.h"
#include "medialib/InstallLayout.h"
#include "medialib/MediaLib.h"
#include "presets/PresetStore.h"
#include "probe/JobCells.h"
#include "probe/ReadBack.h"
#include "profiles/JobRules.h"
#include "profiles/Profiles.h"

namespace tessivane::cli {
namespace {

namespace fs = std::filesystem;

// The signal that asked us to stop (0: none). Written by the handler, polled by the main loop.
volatile sig_atomic_t g_stop_signal = 0;

void OnStopSignal(int signal_number) { g_stop_signal = signal_number; }

// Installs the stop handler on SIGINT and SIGTERM with `flags` besides SA_RESETHAND: the handler
// resets itself, so a second Ctrl-C ends the program at once. Once a signal has come nothing is
// installed again (that would take the second signal's effect away); the signals wait while this
// looks and installs.
void InstallStopHandler(int flags) {
  sigset_t stop_signals, previous;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);
  if (!g_stop_signal) {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | flags;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// SIGINT and SIGTERM stop the batch the normal way. SA_RESTART: a signal landing while stdout is
// a full pipe must not cut an event short.
class StopSignals {
 public:
  StopSignals() {
    g_stop_signal = 0;
    sigaction(SIGINT, nullptr, &old_int_);
    sigaction(SIGTERM, nullptr, &old_term_);
    InstallStopHandler(SA_RESTART);
  }
  ~StopSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// While alive, a stop signal interrupts the system call it lands in instead of restarting it: an
// open() that blocks (a named pipe, a hung network file system) gives up with EINTR, so the first
// Ctrl-C ends the batch there too. Only around the opens of a job's files, never around output.
class InterruptibleOpens {
 public:
  InterruptibleOpens() { InstallStopHandler(0); }
  ~InterruptibleOpens() { InstallStopHandler(SA_RESTART); }
  InterruptibleOpens(const InterruptibleOpens&) = delete;
  InterruptibleOpens& operator=(const InterruptibleOpens&) = delete;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "tessivane-cli convert: %s\nRun 'tessivane-cli convert --help' for the options.\n",
               message.c_str());
  return 2;
}

// Files a task holds open from its setup to its end: its input and its output.
constexpr std::size_t kFilesPerTask = 2;
// Descriptors kept free for everything else (standard streams, the libraries, the probe).
constexpr std::size_t kSpareFiles = 32;

// Raises the soft limit of open files to the hard one, and returns the limit in force.
std::size_t RaiseOpenFileLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(1) << 20 : static_cast<std::size_t>(limit.rlim_cur);
}

// Tasks created per round. All tasks of a round have their input and output files open at
// once, so a long list is converted in rounds instead of all at once, and a round never holds
// more files than the open-file limit leaves (a round smaller than `jobs` runs fewer at once).
std::size_t RoundSize(int jobs, std::size_t open_file_limit) {
  const std::size_t wanted = std::max<std::size_t>(64, 4 * static_cast<std::size_t>(jobs));
  const std::size_t fit =
      open_file_limit > kSpareFiles + kFilesPerTask ? (open_file_limit - kSpareFiles) / kFilesPerTask : 1;
  return std::max<std::size_t>(1, std::min(wanted, fit));
}

// The option lines of pass `pass` with its statistics at `log`: the engine's statistics file (the
// encoders that hand them over, libvpx), and libx264's own ("stats", which it writes and reads
// itself).
std::string PassLines(int pass, const std::string& log) {
  return "pass=" + std::to_string(pass) + "\npasslogfile=" + log + "\nstats=" + log + "-x264.log\nx264-params=ratetol=0.1\n";
}

// The first pass of a two-pass job (--target-size): the job's record with pass 1 written to a
// scratch file beside the statistics `log`, run alone on `component` to its end. Returns "" or
// why it failed; the scratch output is removed either way.
std::string RunFirstPass(TEngineComponent& component, const jobs::TJobRecord& job, const std::string& log,
                         const std::string& scratch) {
  jobs::TJobRecord first = job;
  first.Output = scratch;
  first.KeepFileTime = false;
  first.OutputOptionLines = PassLines(1, log) + job.OutputOptionLines;
  jobs::TBatchWait wait;
  std::string failure;
  jobs::TJobEvents events;
  events.Ended = [&](jobs::TJobId, const jobs::TJobEnd& end) {
    if (end.Exception || !end.Finished) failure = end.Message.empty() ? "the first pass did not finish" : end.Message;
  };
  events.BatchEnded = wait.EndedEvent();
  {
    jobs::TComponentJobRunner runner(component, std::move(events));
    const jobs::TJobSetup setup = runner.Prepare(first);
    if (setup.Stage == jobs::TJobSetup::TStage::kBuildFailed) runner.DeleteTask(setup.Task);
    if (!setup.Ready()) return setup.Message;
    wait.StartAndWait(component, 1, [] { return g_stop_signal != 0; });
    runner.RemoveAllTasks();
  }
  std::error_code ec;
  fs::remove(scratch, ec);
  if (g_stop_signal) return "stopped";
  return failure;
}

// Starts the round's tasks, up to `at_once` at once, and waits for their end: renders the display
// meanwhile and stops the tasks once a stop signal has come.
void RunRound(TEngineComponent& component, int at_once, int cores, ConvertBatch& batch, DisplayMode mode,
              jobs::TBatchWait& wait, std::atomic<bool>& stopping, ConvertBatch::Clock::time_point& last_render) {
  batch.BatchStarted(at_once, cores);
  wait.StartAndWait(
      component, at_once, [&] { return g_stop_signal && !stopping.exchange(true); },
      [&] {
        const auto now = ConvertBatch::Clock::now();
        if (mode != DisplayMode::kTerminal || now - last_render >= std::chrono::milliseconds(250)) {
          batch.Render(now);
          last_render = now;
        }
      });
}

// What the view shows of a job's picture: HDR tone-mapped or kept, subtitles burnt in.
PictureSummary PictureSummaryOf(const THdrOutcome& hdr, const TBurnOutcome& burn) {
  PictureSummary summary;
  if (hdr.Handling != THdrHandling::None) {
    summary.hdr = hdr.Handling == THdrHandling::ToneMapped ? "tone-mapped" : "kept";
    summary.transfer = hdr.Transfer == AVCOL_TRC_ARIB_STD_B67 ? "HLG" : "PQ";
    summary.mastering = hdr.Mastering;
    summary.light_level = hdr.LightLevel;
  }
  summary.burn_asked = burn.Asked;
  summary.burn_skipped = burn.Skipped;
  return summary;
}

// What the view shows of a job's loudness pass.
LoudnessSummary LoudnessSummaryOf(const TLoudnessReport& report) {
  LoudnessSummary summary;
  summary.measured_lufs = report.InputLoudness;
  summary.measured_true_peak = report.InputTruePeak;
  summary.target_lufs = report.TargetLoudness;
  summary.ceiling = report.TruePeakCeiling;
  summary.gain_db = report.GainDb;
  summary.limiter_db = report.MaxLimiterReductionDb;
  summary.reached = report.Reached;
  summary.reached_lufs = report.OutputLoudness;
  summary.measured_s = report.MeasuredSeconds;
  switch (report.Shortfall) {
    case TLoudnessReport::TShortfall::None:
      break;
    case TLoudnessReport::TShortfall::Ceiling:
      summary.shortfall = "ceiling";
      break;
    case TLoudnessReport::TShortfall::GainLimit:
      summary.shortfall = "gain limit";
      break;
    case TLoudnessReport::TShortfall::TooLittleSound:
      summary.shortfall = "too little sound";
      break;
  }
  return summary;
}

}  // namespace

int RunConvert(const Args& args) {
  ConvertRequest request;
  if (const std::string error = ParseConvertArgs(args, request); !error.empty()) return UsageError(error);
  if (request.help) {
    std::fputs(ConvertUsage(), stdout);
    return 0;
  }

  // The format and the choices, checked before anything is opened.
  profiles::ProfileState state;
  jobs::TBatchChoices choices;
  if (const std::string error = ChooseForBatch(request, state, choices); !error.empty()) return UsageError(error);
  std::string extension = request.preset.empty() ? profiles::OutputExtension(state.CurrentOutputType) : std::string();

  std::error_code ec;
  if (!fs::is_directory(request.output_folder, ec))
    return UsageError("the output folder '" + request.output_folder + "' does not exist or is not a folder");

  std::vector<std::string> warnings;
  const std::vector<std::string> files = CollectInputFiles(request.inputs, warnings);
  for (const auto& w : warnings) std::fprintf(stderr, "tessivane-cli convert: %s\n", w.c_str());
  if (files.empty()) return UsageError("no input files found");

  TEngineComponent component;
  if (!component.LoadLibraries(CliLibraryFolder(), true)) {
    std::fprintf(stderr, "%s\n", component.LastError().c_str());
    return 2;
  }

  // A preset by name (the user's before the shipped) or as a file, checked with the libraries.
  presets::TPreset preset;
  if (!request.preset.empty()) {
    if (const std::string error = ChoosePreset(request, preset, choices, extension); !error.empty())
      return UsageError(error);
    if (const std::string error = CheckQualityTargetUse(request, preset); !error.empty()) return UsageError(error);
  }
  // The first passes of --target-size run on a component of their own, their statistics in a
  // scratch folder of this run.
  std::unique_ptr<TEngineComponent> first_pass;
  fs::path pass_folder;
  if (request.target_size) {
    first_pass = std::make_unique<TEngineComponent>();
    if (!first_pass->LoadLibraries(CliLibraryFolder(), true)) {
      std::fprintf(stderr, "%s\n", first_pass->LastError().c_str());
      return 2;
    }
    jobs::ApplyBatchSettings(*first_pass, choices.Batch);
    pass_folder = fs::temp_directory_path(ec) / ("tessivane-passes-" + std::to_string(getpid()));
    fs::create_directories(pass_folder, ec);
  }

  std::unique_ptr<TEngineComponent> chunk_component;  // --chunks: the parts of one job at a time
  std::vector<ConvertJob> job_list(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) job_list[i].source = files[i];
  const DisplayMode mode = request.json            ? DisplayMode::kJson
                           : isatty(STDERR_FILENO) ? DisplayMode::kTerminal
                                                   : DisplayMode::kPlain;
  ConvertBatch batch(std::move(job_list), mode, stdout, stderr);
  batch.ShowStarts();

  // The record of every job, by its id (its place in the batch); each is written before its task
  // is set up and read by that task's events.
  std::vector<jobs::TJobRecord> records(files.size());
  // The quality target of the jobs (none without a preset), and with --verify the ends of the jobs
  // whose outputs are scored once their round has ended, before their end is shown.
  const std::optional<presets::TQualityTarget> target =
      request.preset.empty() ? std::nullopt : BatchQualityTarget(request, preset);
  std::vector<std::optional<TargetSummary>> targets(files.size());
  struct DeferredEnd {
    std::size_t job;
    bool written;
  };
  std::mutex deferred_mutex;
  std::vector<DeferredEnd> deferred;
  jobs::TBatchWait batch_end;
  std::atomic<bool> stopping{false};
  jobs::TJobEvents events;
  events.Started = [&](jobs::TJobId job) { batch.Started(job); };
  events.Progress = [&](jobs::TJobId job, const jobs::TJobProgress& p) {
    batch.Progress(job, p.FrameNumber, p.Fps, p.CurrentDurationMs, p.TotalOutputDurationMs, p.Measuring);
  };
  events.BatchEnded = batch_end.EndedEvent();
  events.Ended = [&](jobs::TJobId job, const jobs::TJobEnd& end) {
    const TFFmpeg::TTaskOutcome& result = *end.Outcome;
    const JobOutcome outcome = end.Exception                         ? JobOutcome::kFail
                               : (!end.Finished || stopping.load()) ? JobOutcome::kAbort
                                                                    : JobOutcome::kDone;
    if (request.copy_compatible) {
      std::vector<StreamReport> streams;
      for (const auto& stream : result.Streams)
        streams.push_back({MediaKindName(stream.Kind), stream.Copied ? "copied" : "encoded"});
      batch.ReportStreams(job, std::move(streams));
    }
    if (request.loudness && result.Loudness.Measured) batch.ReportLoudness(job, LoudnessSummaryOf(result.Loudness));
    if (result.Hdr.Handling != THdrHandling::None || result.Burn.Asked)
      batch.ReportPicture(job, PictureSummaryOf(result.Hdr, result.Burn));
    const jobs::TJobRecord& record = records[job];
    if (outcome == JobOutcome::kDone && record.KeepFileTime) CopyFileTime(record.Source, record.Output);
    if (outcome == JobOutcome::kDone && request.verify && targets[job]) {
      std::lock_guard lock(deferred_mutex);
      deferred.push_back({job, result.OutputWritten});
      return;
    }
    batch.Terminated(job, outcome, end.Exception ? end.Message : std::string(), result.OutputWritten);
  };
  jobs::TComponentJobRunner runner(component, std::move(events));

  StopSignals signals;
  OutputNames names(request.output_folder, extension, request.overwrite, files);
  // --threads auto: the engine's thread policy, the jobs running at once sharing the cores.
  jobs::ApplyBatchSettings(component, choices.Batch);
  // -j auto: every source is probed first; the plan takes the number of jobs at once and their
  // order (the longest first) from the sources' lengths and picture sizes.
  const int cores = UsableCores();
  std::vector<std::optional<jobs::TSourceFacts>> probed(files.size());
  std::vector<PlanFile> plan_files(files.size());
  // The outputs' names are given in the files' order here, as one job at a time gives them,
  // whatever order the jobs then start in.
  std::vector<std::string> named(files.size());
  if (request.jobs == 0) {
    for (std::size_t j = 0; j < files.size() && !g_stop_signal; ++j) {
      {
        InterruptibleOpens interruptible;
        probed[j] = jobs::ProbeSourceFacts(component.AVProbe(), files[j]);
      }
      if (g_stop_signal) break;
      const jobs::TSourceFacts& facts = *probed[j];
      plan_files[j] = {facts.DurationUs > 0 ? facts.DurationUs / 1000 : -1, facts.HasVideo() ? facts.Pixels() : 0};
      named[j] = names.Name(files[j]);
      names.Claim(named[j]);
      std::lock_guard lock(batch.Mutex());
      ConvertJob& job = batch.Job(j);
      job.source_duration_ms = plan_files[j].duration_ms;
      job.kind = facts.HasVideo() ? VideoSizeText(facts.Width, facts.Height) : "audio";
      job.pixels = facts.Pixels();
    }
  }
  const BatchPlan plan = PlanBatch(plan_files, cores, request.jobs);
  const int jobs_at_once = plan.jobs;
  batch.SetStartOrder(plan.order);
  const std::size_t round_size = RoundSize(jobs_at_once, RaiseOpenFileLimit());
  batch.SetRoundSize(round_size);
  ConvertBatch::Clock::time_point last_render = ConvertBatch::Clock::now();

  for (std::size_t first = 0; first < files.size() && !g_stop_signal; first += round_size) {
    const std::size_t last = std::min(files.size(), first + round_size);
    runner.RemoveAllTasks();
    bool queued = false;

    for (std::size_t place = first; place < last && !g_stop_signal; ++place) {
      const std::size_t j = plan.order[place];
      const std::string source = files[j];
      jobs::TSourceFacts facts;
      if (probed[j]) {
        facts = std::move(*probed[j]);
      } else {
        InterruptibleOpens interruptible;
        facts = jobs::ProbeSourceFacts(component.AVProbe(), source);
      }
      // A signal that ended a blocked open leaves this job and the rest not started.
      if (g_stop_signal) break;
      const std::string output = !named[j].empty() ? named[j] : names.Name(source);
      {
        std::lock_guard lock(batch.Mutex());
        ConvertJob& job = batch.Job(j);
        job.output = output;
        job.source_duration_ms = facts.DurationUs > 0 ? facts.DurationUs / 1000 : -1;
        job.kind = facts.HasVideo() ? VideoSizeText(facts.Width, facts.Height) : "audio";
        job.pixels = facts.Pixels();
      }

      records[j] = jobs::BuildJobRecord(j, source, facts, output, choices);
      // A burn choice this source has nothing for fails the job rather than burning nothing.
      if (const std::string refusal = jobs::ChooseSourceTracks(records[j]); !refusal.empty()) {
        batch.Terminated(j, JobOutcome::kFail, refusal, false);
        continue;
      }
      if (target) {
        // The constant-quality value by sample encodes, before the job is set up with it.
        // Each round is shown as it begins: nothing else is drawn while the search runs.
        const auto on_round = [&batch, j](const quality::TSearchRound& round) {
          batch.Searching(j, round.Round, round.Values, round.TrialsDone);
          batch.Render(ConvertBatch::Clock::now());
        };
        const std::string failure =
            SearchJobTarget(records[j], *target, request, [] { return g_stop_signal != 0; }, targets[j], on_round);
        batch.SearchEnded(j);
        if (g_stop_signal) break;
        if (targets[j]) batch.ReportTarget(j, *targets[j]);
        if (!failure.empty()) {
          batch.Terminated(j, JobOutcome::kFail, failure, false);
          continue;
        }
      }
      if (request.target_size) {
        // The video's rate for the size from this source's length, then the first pass.
        std::string failure;
        try {
          presets::TVideoSettings& video = *records[j].Preset->Video;
          video.Bitrate = presets::TargetVideoBitrate(*records[j].Preset, *request.target_size, facts.DurationUs, source);
          video.Quality.reset();
        } catch (const presets::TPresetError& e) {
          failure = e.what();
        }
        const std::string log = (pass_folder / ("job-" + std::to_string(j))).string();
        if (failure.empty())
          failure = RunFirstPass(*first_pass, records[j], log, (pass_folder / ("pass1-" + std::to_string(j) + extension)).string());
        if (g_stop_signal) break;
        if (!failure.empty()) {
          batch.Terminated(j, JobOutcome::kFail, failure, false);
          continue;
        }
        records[j].OutputOptionLines = PassLines(2, log) + records[j].OutputOptionLines;
      }
      if (request.chunks != 0) {
        // A job cut into chunks runs here and now, its parts on a component of their own.
        if (!chunk_component) {
          chunk_component = std::make_unique<TEngineComponent>();
          if (!chunk_component->LoadLibraries(CliLibraryFolder(), true)) {
            std::fprintf(stderr, "%s\n", chunk_component->LastError().c_str());
            return 2;
          }
        }
        batch.MarkQueued(j);
        const TChunkedOutcome chunked = RunChunkedJob(
            *chunk_component, records[j], request.chunks, batch, j, [] { return g_stop_signal != 0; },
            [&] {
              const auto now = ConvertBatch::Clock::now();
              if (mode != DisplayMode::kTerminal || now - last_render >= std::chrono::milliseconds(250)) {
                batch.Render(now);
                last_render = now;
              }
            });
        if (!chunked.Note.empty())
          std::fprintf(stderr, "tessivane-cli convert: %s: not in chunks: %s\n", source.c_str(), chunked.Note.c_str());
        if (chunked.Chunked) {
          names.Claim(output);
          continue;
        }
      }
      jobs::TJobSetup setup;
      {
        InterruptibleOpens interruptible;
        setup = runner.Prepare(records[j]);
      }
      if (setup.Stage == jobs::TJobSetup::TStage::kInputRefused && g_stop_signal) break;
      if (setup.Stage == jobs::TJobSetup::TStage::kReady || setup.Stage == jobs::TJobSetup::TStage::kOutputRefused) {
        // What the job encodes, for the estimate: sources of other sizes cost little more.
        std::lock_guard lock(batch.Mutex());
        ConvertJob& job = batch.Job(j);
        const int64_t size = PixelsOf(setup.Output.FrameSize);
        job.output_pixels = job.kind == "audio" ? 0 : size > 0 ? size : -1;
      }
      if (setup.Stage == jobs::TJobSetup::TStage::kBuildFailed) runner.DeleteTask(setup.Task);
      if (!setup.Ready()) {
        if (g_stop_signal) break;
        batch.Terminated(j, JobOutcome::kFail, setup.Message, false);
        continue;
      }
      for (const std::string& warning : setup.Warnings)
        std::fprintf(stderr, "tessivane-cli convert: %s: %s\n", BaseName(source).c_str(), warning.c_str());
      // Only a job that will run keeps its name; one that failed here leaves it to the next.
      names.Claim(output);
      queued = true;
      batch.MarkQueued(j);
      if (request.loudness) batch.ShowPhases(j);
    }

    if (queued && !g_stop_signal)
      RunRound(component, jobs_at_once, cores, batch, mode, batch_end, stopping, last_render);
    runner.RemoveAllTasks();
    // --verify: the round's finished outputs scored against their sources, then their ends shown.
    for (const DeferredEnd& end : deferred) {
      TargetSummary& summary = *targets[end.job];
      const std::string error = g_stop_signal ? std::string() : MeasureJobTarget(records[end.job], summary);
      if (!error.empty()) summary.message += (summary.message.empty() ? "" : "; ") + ("not measured: " + error);
      batch.ReportTarget(end.job, summary);
      batch.Terminated(end.job, JobOutcome::kDone, std::string(), end.written);
    }
    deferred.clear();
  }

  if (!pass_folder.empty()) fs::remove_all(pass_folder, ec);

  // Jobs an interrupted run never reached. (Tasks that never started left nothing on disk: an
  // output exists under its own name only once its run has finished and it read back.)
  for (std::size_t j = 0; j < files.size(); ++j) batch.Terminated(j, JobOutcome::kAbort, "not started", false);
  batch.Finish();

  const int failed = batch.CountOutcome(JobOutcome::kFail);
  const int exit_status = g_stop_signal ? 128 + g_stop_signal : (failed > 0 ? 1 : 0);
  batch.PrintSummary(exit_status);
  return exit_status;
}

}  // namespace tessivane::cli
