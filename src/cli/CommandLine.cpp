#include "cli/CommandLine.h"

#include <algorithm>
#include <cstdio>

#include "cli/CliSupport.h"

namespace tessivane::cli {

std::string CommandLineProblem::Message(const char* unknown) const {
  switch (kind) {
    case Kind::kNone:
      return {};
    case Kind::kUnknown:
      return std::string("unknown ") + unknown + " '" + word + "'";
    case Kind::kMissingValue:
      return "option " + word + " needs a value";
    case Kind::kUnwantedValue:
      return "option " + word + " takes no value";
    case Kind::kOther:
      break;
  }
  return text;
}

void ConfigureCommandLine(CLI::App& app) {
  app.set_help_flag();
  app.allow_extras();
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)->disable_flag_override();
}

CommandLineProblem ParseCommandLine(CLI::App& app, const std::vector<std::string>& args) {
  CommandLineProblem problem;
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ArgumentMismatch& e) {
    // CLI11 names the option first: "--jobs: 1 required TEXT missing" or
    // "json was given a disallowed flag override".
    const std::string what = e.what();
    if (const auto colon = what.find(": "); colon != std::string::npos && what.find(" missing") != std::string::npos) {
      problem.kind = CommandLineProblem::Kind::kMissingValue;
      // A value is taken whatever it looks like, so only the last argument can lack one; name
      // the option as it was written ("-j", not CLI11's "--jobs").
      const std::string last = args.empty() ? std::string() : args.back();
      problem.word = last.size() > 1 && last[0] == '-' ? last.substr(0, last.find('=')) : what.substr(0, colon);
    } else if (const auto space = what.find(" was given a disallowed flag override"); space != std::string::npos) {
      problem.kind = CommandLineProblem::Kind::kUnwantedValue;
      problem.word = "--" + what.substr(0, space);
    } else {
      problem.kind = CommandLineProblem::Kind::kOther;
      problem.text = what;
    }
    return problem;
  } catch (const CLI::ParseError& e) {
    problem.kind = CommandLineProblem::Kind::kOther;
    problem.text = e.what();
    return problem;
  }
  // CLI11 lists the "--" that ends the options among the extras; it is no unknown argument.
  for (const std::string& extra : app.remaining()) {
    if (extra == "--") continue;
    problem.kind = CommandLineProblem::Kind::kUnknown;
    problem.word = extra;
    break;
  }
  return problem;
}

std::optional<int> ParseFilesAndJson(const char* command, const char* usage, const std::vector<std::string>& args,
                                     std::vector<std::string>& files, bool& json) {
  if (HasHelp(args)) {
    std::fputs(usage, stdout);
    return 0;
  }
  CLI::App app;
  ConfigureCommandLine(app);
  app.add_flag("--json", json);
  app.add_option("files", files);
  if (const auto problem = ParseCommandLine(app, args)) {
    std::fprintf(stderr, "tessivane-cli %s: %s\n\n%s", command, problem.Message().c_str(), usage);
    return 2;
  }
  return std::nullopt;
}

}  // namespace tessivane::cli
