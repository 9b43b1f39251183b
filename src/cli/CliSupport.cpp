/*
 * Answers the help question, finds and loads the media libraries, and turns JSON values into text
 * whose outer levels take one line a member while the inner ones stay on one line.
 * LoadLibrariesForCli() gets its folder from CliLibraryFolder(), and JsonString() goes through
 * JsonText(), which starts the recursive AppendJson() at depth 0 on an empty string.
 */
#include "cli/CliSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "medialib/InstallLayout.h"
#include "medialib/MediaLib.h"

namespace tessivane::cli {

bool HasHelp(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

std::string CliLibraryFolder() {
  if (const char* env = std::getenv("TESSIVANE_LIBRARY_DIR")) return env;
  return medialib::FirstExistingFolder(medialib::LibraryFolders(medialib::ExecutableFolder()));
}

bool LoadLibrariesForCli() {
  if (tessivane::medialib::LoadMediaLibraries(CliLibraryFolder(), true)) return true;
  std::fprintf(stderr, "%s\n", tessivane::medialib::LibraryLoadError().c_str());
  return false;
}

namespace {

// `depth` counts the containers around `value`. With expanded_levels 1, {"a":[1,2]} puts "a" on
// its own line (depth 0) but keeps [1, 2] together (depth 1).
void AppendJson(std::string& out, const Json& value, int expanded_levels, int indent, int depth) {
  const bool object = value.is_object();
  if (!object && !value.is_array()) {
    // Without the replace handler dump() throws on bytes that are no UTF-8, which file names can
    // hold.
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  const char* const brackets = object ? "{}" : "[]";
  out += brackets[0];
  // Leaves before any line break is added, so an empty container stays "{}" or "[]" even at an
  // expanded level.
  if (value.empty()) {
    out += brackets[1];
    return;
  }
  const bool expanded = depth < expanded_levels;
  std::string inner = expanded ? "\n" : "";
  if (expanded) inner.append(static_cast<std::size_t>(indent * (depth + 1)), ' ');
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!first) out += expanded ? "," : ", ";
    out += inner;
    first = false;
    if (object) {
      AppendJson(out, Json(it.key()), expanded_levels, indent, depth + 1);
      out += ": ";
    }
    AppendJson(out, *it, expanded_levels, indent, depth + 1);
  }
  if (expanded) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent * depth), ' ');
  }
  out += brackets[1];
}

}  // namespace

std::string JsonText(const Json& value, int expanded_levels, int indent) {
  std::string out;
  AppendJson(out, value, expanded_levels, indent, 0);
  return out;
}

std::string JsonString(const std::string& s) { return JsonText(Json(s)); }

}  // namespace tessivane::cli
