// The subcommands of tessivane-cli. Each Run* takes the arguments after the command's name and
// returns the process's exit status.
#pragma once

#include <string>
#include <vector>

namespace tessivane::cli {

using Args = std::vector<std::string>;

struct Command {
  const char* name;
  const char* summary;
  int (*run)(const Args& args);
};

// Defined in Commands.cpp: the table of every subcommand.
const std::vector<Command>& Commands();

}  // namespace tessivane::cli
