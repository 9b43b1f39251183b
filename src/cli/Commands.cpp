/*
 * Ties each subcommand's name to its help text and the function that runs it. The functions share
 * one signature, arguments in and an int out, so a caller can look up a row by name and call
 * through it without knowing the command.
 */
#include "cli/Commands.h"

namespace tessivane::cli {

// One declaration and one table row per subcommand; each is defined in its own file.
int RunVersion(const Args& args);
int RunFormats(const Args& args);
int RunOptions(const Args& args);
int RunProbe(const Args& args);
int RunConvert(const Args& args);
int RunEngine(const Args& args);
int RunCompare(const Args& args);
int RunPresets(const Args& args);
int RunPlan(const Args& args);
// The function names of this one and the next differ from what the user types: the table lists
// them as "run-plan" and "collect".
int RunPlanEntry(const Args& args);
int RunCollectPlan(const Args& args);
int RunSubmit(const Args& args);

const std::vector<Command>& Commands() {
  // Built on the first call and kept until the program exits, so the returned reference stays
  // valid and later calls get the same table.
  static const std::vector<Command> table = {
      {"version", "print the program's and the libraries' versions", RunVersion},
      {"formats", "list the output formats and their output types", RunFormats},
      {"options", "show the settings and output options of an output format", RunOptions},
      {"probe", "show the job list cells of media files: video size, frame rate, duration", RunProbe},
      {"convert", "convert media files with an output format, several at once", RunConvert},
      {"engine", "convert one file with the engine's own options (-i INPUT ... OUTPUT)", RunEngine},
      {"compare", "SSIM and PSNR of an output against its source", RunCompare},
      {"presets", "list, show, export, import and check preset files", RunPresets},
      {"plan", "write convert's jobs as a plan for a cluster (one JSON line per file)", RunPlan},
      {"run-plan", "run one entry of a plan (a Slurm array task, a GNU parallel job)", RunPlanEntry},
      {"collect", "print convert's end summary from a plan's results", RunCollectPlan},
      {"submit", "run a plan as a Slurm job array (--slurm) or with GNU parallel (--parallel)", RunSubmit},
  };
  return table;
}

}  // namespace tessivane::cli
