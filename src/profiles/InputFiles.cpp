/*
 * Turns a mixed list of files and folders into one list of distinct input files. The dialog's
 * filter texts supply the extensions that decide what a folder walk picks up; inputs that are not
 * folders skip that test. Both routes end in the same add step, whose record of files already seen
 * spans the whole call.
 */
#include "profiles/InputFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

#include "profiles/Catalogue.h"
#include "profiles/Text.h"

namespace tessivane::profiles {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::vector<std::string> SupportedInputExtensions() {
  std::vector<std::string> extensions;
  // The patterns of the first description|pattern pair of a filter.
  const auto add_patterns = [&](std::string_view filter) {
    // Later pairs are not read, so ".ape", which appears just in a pair of its own, is not in the
    // result.
    const auto first_bar = filter.find('|');
    const auto second_bar = filter.find('|', first_bar + 1);
    std::string_view patterns = filter.substr(first_bar + 1, second_bar - first_bar - 1);
    while (!patterns.empty()) {
      const auto semi = patterns.find(';');
      std::string_view pattern = Trim(patterns.substr(0, semi));
      patterns = semi == std::string_view::npos ? std::string_view() : patterns.substr(semi + 1);
      // Drops the star but keeps the dot, the form path::extension() returns: "*.mov" becomes
      // ".mov".
      if (pattern.rfind("*.", 0) == 0) extensions.push_back(Lowercase(pattern.substr(1)));
    }
  };
  // "All Supported Files", then the kinds of the dialog's last entry.
  add_patterns(OpenDialogFilter());
  add_patterns(MoreInputFilter());
  return extensions;
}

std::vector<std::string> CollectInputFiles(const std::vector<std::string>& inputs, std::vector<std::string>& warnings) {
  const auto extensions = SupportedInputExtensions();
  const std::set<std::string> wanted(extensions.begin(), extensions.end());
  std::vector<std::string> files;
  // The same file met again (twice on the command line, by another path, through a link, or as
  // a hard link) is skipped, and said so once.
  std::map<std::string, std::string> seen;  // identity -> the path it was first listed by
  std::set<std::string> reported;
  auto add = [&](const std::string& path) {
    std::string key;
    struct stat st {};
    // stat follows symbolic links, so a link and its target get the same key.
    if (stat(path.c_str(), &st) == 0) {
      key = "inode:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    } else {
      std::error_code ec;
      // Without an inode the normalised path is the key, so "/v/./a.avi" and "/v/a.avi" still
      // count as one missing file.
      const auto canonical = fs::weakly_canonical(path, ec);
      key = "path:" + (ec ? path : canonical.string());
    }
    const auto [it, inserted] = seen.emplace(key, path);
    if (inserted) {
      files.push_back(path);
    } else if (reported.insert(path).second) {
      warnings.push_back("skipped '" + path + "': the same file as '" + it->second + "'");
    }
  };
  for (const auto& input : inputs) {
    std::error_code ec;
    // A missing input is no directory either, so it goes to add and stays in the list.
    if (!fs::is_directory(input, ec)) {
      add(input);
      continue;
    }
    std::vector<std::string> found;
    fs::recursive_directory_iterator it(input, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
      warnings.push_back("cannot read folder '" + input + "': " + ec.message());
      continue;
    }
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
      if (ec) {
        warnings.push_back("cannot read folder '" + input + "': " + ec.message());
        break;
      }
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec)) continue;
      if (wanted.count(Lowercase(it->path().extension().string()))) found.push_back(it->path().string());
    }
    // Directory order is unspecified; sorting makes the job order repeatable and settles which of
    // two hard links in the folder is kept.
    std::sort(found.begin(), found.end());
    if (found.empty()) warnings.push_back("no supported media files in folder '" + input + "'");
    for (const auto& f : found) add(f);
  }
  return files;
}

}  // namespace tessivane::profiles
