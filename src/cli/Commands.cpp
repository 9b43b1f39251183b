#include "cli/Commands.h"

namespace tessivane::cli {

// One declaration and one table row per subcommand; each is defined in its own file.
int RunVersion(const Args& args);

const std::vector<Command>& Commands() {
  static const std::vector<Command> table = {
      {"version", "print the program's and the libraries' versions", RunVersion},
  };
  return table;
}

}  // namespace tessivane::cli
