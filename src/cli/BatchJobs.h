// What `tessivane-cli convert` and `tessivane-cli plan` share of turning a command line into job
// records: the batch's choices (a format with its --set choices, or a preset with its overrides)
// and the output naming with the rule of which names count as taken.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "cli/ConvertSupport.h"
#include "jobs/JobRecord.h"
#include "presets/Preset.h"
#include "profiles/Profiles.h"

namespace tessivane::cli {

// The format entry, the settings state with the --set choices in it, the aspect item, the volume,
// the engine flags and the batch settings that every job of the batch gets. Returns "" or the
// usage error; `choices` points into `state`.
std::string ChooseForBatch(const ConvertRequest& request, profiles::ProfileState& state, jobs::TBatchChoices& choices);

// The preset of --preset: by name (the user's before the shipped) or as a file, with --quality,
// --bitrate and --speed applied and the form of --target-size checked. Needs the libraries loaded.
// Fills `preset`, points `choices` at it and sets `extension` (".mkv"). Returns "" or the usage
// error.
std::string ChoosePreset(const ConvertRequest& request, presets::TPreset& preset, jobs::TBatchChoices& choices,
                         std::string& extension);

// The absolute, normalised path with symbolic links of its existing part resolved.
std::string CanonicalPath(const std::string& path);

// The output names of one batch, the window's naming rules in `folder` with `extension`: a name
// given to an earlier job counts as taken even before its file exists, so does every source of the
// batch (no output replaces a file another job is still to read), and without `overwrite` every
// file on disk.
class OutputNames {
 public:
  OutputNames(std::string folder, std::string extension, bool overwrite, const std::vector<std::string>& sources);
  // The name the job of `source` gets.
  std::string Name(const std::string& source) const;
  // Only a job that will run keeps its name; one that failed before leaves it to the next.
  void Claim(const std::string& output) { claimed_.insert(output); }

 private:
  std::string folder_, extension_;
  bool overwrite_ = false;
  std::set<std::string> claimed_;
  std::set<std::string> sources_;
};

}  // namespace tessivane::cli
