// Command-line parsing of the subcommands through CLI11. Each subcommand declares its options on a
// CLI::App set up by ConfigureCommandLine(); ParseCommandLine() runs the parser and words what went wrong
// as the program always has ("unknown option '--x'", "option -j needs a value"), so the
// messages, the help texts (kept by each command) and the exit statuses do not depend on CLI11's.
// The engine subcommand has its own "-name value" vocabulary and does not come here.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tessivane::cli {

// What went wrong while parsing, if anything.
struct CommandLineProblem {
  enum class Kind { kNone, kUnknown, kMissingValue, kUnwantedValue, kOther };
  Kind kind = Kind::kNone;
  std::string word;  // the argument or option concerned
  std::string text;  // the parser's own words (kOther)

  explicit operator bool() const { return kind != Kind::kNone; }
  // "unknown option 'X'" (`unknown` = "option") or "unknown argument 'X'"; "option X needs a
  // value"; "option X takes no value".
  std::string Message(const char* unknown = "option") const;
};

// Sets up a fresh App: no CLI11 help flag or texts, a value option given twice keeps its last
// value, flags take no "=value", and unknown arguments are collected for ParseCommandLine() to
// report. Call it before adding options.
void ConfigureCommandLine(CLI::App& app);

// Parses `args` (the arguments after the subcommand's name). The first unknown argument is
// reported only after the parser has seen all of them.
CommandLineProblem ParseCommandLine(CLI::App& app, const std::vector<std::string>& args);

// The arguments of a subcommand that takes files and `--json` only (probe, compare). An exit
// status when the command ends here: 0 after the usage went to stdout for a help request, 2 when
// they do not parse, after "tessivane-cli COMMAND: PROBLEM" and the usage went to stderr.
std::optional<int> ParseFilesAndJson(const char* command, const char* usage, const std::vector<std::string>& args,
                                     std::vector<std::string>& files, bool& json);

}  // namespace tessivane::cli
