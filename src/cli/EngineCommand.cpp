// tessivane-cli engine: one engine task driven by the option vocabulary, the way a command-line
// transcoder is driven.
//
//   tessivane-cli engine [INPUT OPTIONS] -i INPUT [OUTPUT OPTIONS] OUTPUT
//
// Options before -i become the input record's ExtraOptions lines ("name=value"), the ones after it
// the output record's. Exit status: 0 when the conversion reached its end, 1 on any failure (its
// message on stderr), 130 when stopped by Ctrl-C (after the trailer was written).
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "component/EngineComponent.h"
#include "component/FFmpegTask.h"
#include "engine/CustomFFmpeg.h"
#include "jobs/JobRecord.h"
#include "jobs/JobRunner.h"

namespace tessivane::cli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

// Options of the engine's vocabulary that take no value, as the option table has them.
bool IsValueless(const std::string& name) { return TCustomFFmpeg::OptionTakesNoValue(name); }

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "Usage: tessivane-cli engine [INPUT OPTIONS] -i INPUT [OUTPUT OPTIONS] OUTPUT\n"
               "Converts one file with the engine's own options, e.g.\n"
               "  tessivane-cli engine -i clip.avi -vcodec mpeg4 -s 480x320 -b 1200000 -acodec libfaac clip.mp4\n\n"
               "Options are written -name value, or -name alone for options without a value\n"
               "(an, vn, sn, copyts, shortest, deinterlace, ...). Options before -i apply to the input,\n"
               "the others to the output. Progress and log lines go to stderr.\n"
               "Exit status: 0 done, 1 failed (the reason on stderr), 130 stopped by Ctrl-C.\n");
}

struct ParsedArgs {
  std::string input;
  std::string output;
  std::string input_options;   // ExtraOptions lines
  std::string output_options;  // ExtraOptions lines
};

// False with `error` set when the command line does not have the expected shape.
bool ParseArgs(const Args& args, ParsedArgs& parsed, std::string& error) {
  bool seen_input = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-i") {
      if (seen_input) {
        error = "only one input file (-i) is supported";
        return false;
      }
      if (i + 1 >= args.size()) {
        error = "-i needs a file name";
        return false;
      }
      parsed.input = args[++i];
      seen_input = true;
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      const std::string name = arg.substr(1);
      std::string line = name + "=";
      if (!IsValueless(name)) {
        if (i + 1 >= args.size()) {
          error = "option -" + name + " needs a value";
          return false;
        }
        line += args[++i];
      }
      // Each option is one "name=value" line: a line break would start another option, and an
      // equals sign in the name would move the rest of it into the value.
      if (name.find_first_of("=\r\n") != std::string::npos || line.find_first_of("\r\n") != std::string::npos) {
        error = "option -" + name + ": names may not contain \"=\" or line breaks, values no line breaks";
        return false;
      }
      std::string& lines = seen_input ? parsed.output_options : parsed.input_options;
      lines += line + "\n";
      continue;
    }
    if (!seen_input) {
      error = "the input file must be given with -i before the output file";
      return false;
    }
    if (!parsed.output.empty()) {
      error = "only one output file is supported";
      return false;
    }
    parsed.output = arg;
  }
  if (!seen_input) {
    error = "no input file (-i INPUT)";
    return false;
  }
  if (parsed.output.empty()) {
    error = "no output file";
    return false;
  }
  return true;
}

}  // namespace

int RunEngine(const Args& args) {
  if (HasHelp(args)) {
    PrintUsage(stdout);
    return 0;
  }
  ParsedArgs parsed;
  std::string error;
  if (!ParseArgs(args, parsed, error)) {
    std::fprintf(stderr, "tessivane-cli engine: %s\n\n", error.c_str());
    PrintUsage(stderr);
    return 2;
  }

  TEngineComponent component;
  if (!component.LoadLibraries(CliLibraryFolder(), true)) {
    std::fprintf(stderr, "%s\n", component.LastError().c_str());
    return 1;
  }

  std::mutex mutex;
  bool finished = false;
  bool exception = false;
  std::string message;
  bool batch_ended = false;

  component.OnLog = [&](int, TLogLevel level, const std::string& text) {
    // A run's failure (llQuiet) is printed once, at the end.
    if (level == llQuiet) return;
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::fprintf(stderr, "%s\n", line.c_str());
  };
  jobs::TJobEvents events;
  events.Progress = [&](jobs::TJobId, const jobs::TJobProgress& p) {
    const int duration_ms = p.CurrentDurationMs, total_ms = p.TotalOutputDurationMs;
    std::fprintf(stderr, "frame=%5d fps=%3d q=%3.1f size=%8lldkB time=%d.%02d", p.FrameNumber, p.Fps, p.Quality,
                 static_cast<long long>(p.CurrentSize / 1024), duration_ms / 1000, (duration_ms % 1000) / 10);
    if (total_ms > 0) std::fprintf(stderr, "/%d.%02d", total_ms / 1000, (total_ms % 1000) / 10);
    std::fprintf(stderr, " bitrate=%6.1fkbits/s\n", p.Bitrate);
  };
  events.Ended = [&](jobs::TJobId, const jobs::TJobEnd& end) {
    std::lock_guard<std::mutex> lock(mutex);
    finished = end.Finished;
    exception = end.Exception;
    message = end.Message;
  };
  events.BatchEnded = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    batch_ended = true;
  };
  jobs::TComponentJobRunner runner(component, std::move(events));

  // The raw options are the job: no format, no settings, the option lines carried as they are.
  jobs::TJobRecord job;
  job.Source = parsed.input;
  job.Output = parsed.output;
  job.InputOptionLines = parsed.input_options;
  job.OutputOptionLines = parsed.output_options;
  const jobs::TJobSetup setup = runner.Prepare(job);
  if (setup.Stage == jobs::TJobSetup::TStage::kBuildFailed) runner.DeleteTask(setup.Task);
  if (!setup.Ready()) {
    std::fprintf(stderr, "%s\n", setup.Message.c_str());
    return 1;
  }
  const int index = setup.Task;
  // Every start hands the task the component's LogLevel as its verbosity; a "-v" of the command
  // line (already applied to the task) becomes that level, so it holds for the run as well.
  component.SetLogLevel(TCustomEngineComponent::MapLogLevel(component.Task(index).v));

  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous);

  component.StartTasks(1);
  bool stop_sent = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (batch_ended) break;
    }
    if (g_interrupted && !stop_sent) {
      std::fprintf(stderr, "Interrupted: stopping after the trailer is written\n");
      component.StopAll();
      stop_sent = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Waits for the worker thread as well.
  runner.RemoveAllTasks();
  sigaction(SIGINT, &previous, nullptr);

  if (stop_sent) return 130;
  if (exception) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
  }
  if (!finished) {
    std::fprintf(stderr, "The conversion did not finish\n");
    return 1;
  }
  return 0;
}

}  // namespace tessivane::cli
