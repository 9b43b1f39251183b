// Where presets are found: the shipped ones in the data folder's "presets" folder, the user's in
// $XDG_CONFIG_HOME/tessivane/presets (~/.config/tessivane/presets without it). A user preset of
// the same name as a shipped one takes its place. A file that cannot be used is reported with its
// one-line reason and leaves the others loaded.
#pragma once

#include <string>
#include <vector>

#include "presets/Preset.h"

namespace tessivane::presets {

struct TStoredPreset {
  TPreset Preset;
  std::string File;  // the file it was read from
  bool User = false;  // from the user's folder
};

struct TPresetShelf {
  std::vector<TStoredPreset> Presets;  // by name; a user preset replaces a shipped one of its name
  std::vector<std::string> Problems;   // one line per file refused
  const TStoredPreset* Find(const std::string& name) const;
};

// The shipped presets' folder for a program in `program_folder` (the first data folder holding a
// "presets" folder), "" when none has.
std::string ShippedPresetFolder(const std::string& program_folder);
// The user's preset folder (not necessarily existing).
std::string UserPresetFolder();

// Reads one preset file and checks it (with the libraries when `withLibraries`). TPresetError.
TPreset ReadPresetFile(const std::string& path, bool withLibraries = true);

// Every "*.json" of `shipped` then of `user` (either may be "" or missing), in name order.
TPresetShelf LoadPresets(const std::string& shipped, const std::string& user, bool withLibraries = true);

// The file name a preset gets in the user's folder: its name with every character other than a
// letter, digit, '-', '_' or '.' as '_', and ".json".
std::string PresetFileName(const std::string& name);

}  // namespace tessivane::presets
