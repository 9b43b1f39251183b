// Small pieces shared by the subcommands.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tessivane::cli {

// True when the arguments hold --help or -h.
bool HasHelp(const std::vector<std::string>& args);

// The library folder the CLI loads from: $TESSIVANE_LIBRARY_DIR, else the first existing folder
// "Common Files" beside the executable or in the installed module folder
// (medialib/InstallLayout.h), else the system's search alone.
std::string CliLibraryFolder();

// Loads the FFmpeg libraries; on failure prints the loader's text to stderr and returns false.
bool LoadLibrariesForCli();

// The JSON documents and events of the subcommands; members keep the order they were added in.
using Json = nlohmann::ordered_json;

// The text of `value` as the subcommands print it: the `expanded_levels` outermost levels of
// objects and arrays one member a line, indented by `indent` blanks a level; everything deeper on
// one line with ", " and ": " between the parts. Strings are written as UTF-8; bytes that are no
// UTF-8 become U+FFFD, so the text is always valid JSON. No newline at the end.
std::string JsonText(const Json& value, int expanded_levels = 0, int indent = 2);

// A JSON string literal of `s` (quotes included), as JsonText() writes it.
std::string JsonString(const std::string& s);

}  // namespace tessivane::cli
