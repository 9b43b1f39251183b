/*
 * Turns the preset files on disk into one shelf sorted by name. LoadPresets lists the JSON files
 * of the shipped folder, then the user's, passes each through ReadPresetFile, and either keeps the
 * preset or adds a line to Problems. The shipped pass has to run first, because a user preset can
 * only replace an entry already on the shelf.
 */
#include "presets/PresetStore.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "medialib/InstallLayout.h"

namespace tessivane::presets {

namespace fs = std::filesystem;

const TStoredPreset* TPresetShelf::Find(const std::string& name) const {
  for (const auto& stored : Presets)
    if (stored.Preset.Name == name) return &stored;
  return nullptr;
}

std::string ShippedPresetFolder(const std::string& program_folder) {
  for (const auto& folder : medialib::DataFolders(program_folder)) {
    std::error_code ec;
    const fs::path presets = fs::path(folder) / "presets";
    if (fs::is_directory(presets, ec)) return presets.string();
  }
  return {};
}

std::string UserPresetFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored like an unset one; without a HOME either, the path
  // starts at the current folder.
  if (config && *config == '/') return (fs::path(config) / "tessivane" / "presets").string();
  const char* home = std::getenv("HOME");
  return (fs::path(home && *home ? home : ".") / ".config" / "tessivane" / "presets").string();
}

TPreset ReadPresetFile(const std::string& path, bool withLibraries) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TPresetError(path + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  TPreset preset = PresetFromText(text.str(), path);
  if (withLibraries) CheckPresetWithLibraries(preset, path);
  return preset;
}

namespace {

// A missing or unnamed folder gives an empty list. Directory order is unspecified, so the sort
// makes it repeatable which of two equal preset names is met first.
std::vector<std::string> JsonFiles(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return files;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".json" && entry.is_regular_file(ec)) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TPresetShelf LoadPresets(const std::string& shipped, const std::string& user, bool withLibraries) {
  TPresetShelf shelf;
  for (const bool is_user : {false, true}) {
    for (const auto& file : JsonFiles(is_user ? user : shipped)) {
      try {
        TStoredPreset stored{ReadPresetFile(file, withLibraries), file, is_user};
        const auto same = std::find_if(shelf.Presets.begin(), shelf.Presets.end(),
                                       [&](const auto& p) { return p.Preset.Name == stored.Preset.Name; });
        // A replaced entry now has User set, so a second user file of that name is refused and the
        // first in path order stays.
        if (same == shelf.Presets.end())
          shelf.Presets.push_back(std::move(stored));
        else if (is_user && !same->User)
          *same = std::move(stored);
        else
          shelf.Problems.push_back(file + ": field 'name': '" + stored.Preset.Name + "' is also the name of " + same->File);
      } catch (const TPresetError& e) {
        // Only TPresetError is caught, so one bad file costs one line; other exceptions end the
        // load.
        shelf.Problems.push_back(e.what());
      }
    }
  }
  std::sort(shelf.Presets.begin(), shelf.Presets.end(),
            [](const auto& a, const auto& b) { return a.Preset.Name < b.Preset.Name; });
  return shelf;
}

std::string PresetFileName(const std::string& name) {
  std::string file;
  // The unsigned type matters: std::isalnum is undefined for negative values. "Web 1080p" becomes
  // "Web_1080p.json".
  for (const unsigned char c : name)
    file += (std::isalnum(c) || c == '-' || c == '_' || c == '.') ? static_cast<char>(c) : '_';
  return file + ".json";
}

}  // namespace tessivane::presets
