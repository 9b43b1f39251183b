// tessivane-cli: the command-line front end. Each subcommand lives in its own file and is
// listed in Commands.h.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/Commands.h"

namespace {

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "Usage: tessivane-cli COMMAND [ARGS]...\n"
               "Quorvell Tessivane: batch conversion of video and audio files for handheld devices.\n\n"
               "Commands:\n");
  for (const auto& c : tessivane::cli::Commands()) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
  std::fprintf(out, "\nRun 'tessivane-cli COMMAND --help' for the options of one command.\n");
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit reached while writing ends that write with "File too large" and fails its
  // job, instead of ending the whole program with every other job's file unfinished.
  signal(SIGXFSZ, SIG_IGN);
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(stdout);
    return 0;
  }
  for (const auto& c : tessivane::cli::Commands()) {
    if (name == c.name) {
      std::vector<std::string> args(argv + 2, argv + argc);
      return c.run(args);
    }
  }
  std::fprintf(stderr, "tessivane-cli: unknown command '%s'\n\n", name.c_str());
  PrintUsage(stderr);
  return 2;
}
