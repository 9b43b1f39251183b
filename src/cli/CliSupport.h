// Small pieces shared by the subcommands.
#pragma once

#include <string>
#include <vector>

namespace tessivane::cli {

// True when the arguments hold --help or -h.
bool HasHelp(const std::vector<std::string>& args);

// The library folder the CLI loads from: $TESSIVANE_LIBRARY_DIR, else "Common Files" beside the
// executable (when it exists), else the system's search alone.
std::string CliLibraryFolder();

// Loads the FFmpeg libraries; on failure prints the loader's text to stderr and returns false.
bool LoadLibrariesForCli();

// A JSON string literal of `s` (quotes included).
std::string JsonString(const std::string& s);

}  // namespace tessivane::cli
