/*
 * Turns a command line into the choices every job shares and into output names that do not
 * collide. ChooseForBatch has to run before ChoosePreset: it assigns the whole engine record,
 * which would undo the metadata choice a preset makes. Both hand back usage errors as text, ""
 * meaning success. `choices` keeps pointers to the caller's state or preset, so those must outlive
 * it. OutputNames then names the jobs one after another, remembering the names claimed so far.
 */
#include "cli/BatchJobs.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "medialib/InstallLayout.h"
#include "presets/PresetStore.h"
#include "profiles/JobRules.h"

namespace tessivane::cli {

namespace fs = std::filesystem;

std::string ChooseForBatch(const ConvertRequest& request, profiles::ProfileState& state, jobs::TBatchChoices& choices) {
  // What every job gets, from a preset or from a format.
  choices.AudioVolume = *profiles::VolumeValueForPercent(request.volume_percent);
  choices.Engine = EngineChoices(request);
  choices.Batch.Threads = request.threads;
  choices.Batch.Pipeline = request.pipeline;
  choices.KeepFileTime = request.keep_file_time;
  if (!request.preset.empty()) {
    // A preset: the output record comes from it; the settings lists play no part.
    if (!request.sets.empty() || request.aspect) return "--set and --aspect do not go with --preset";
    // Format and State are left as they came, since ChoosePreset supplies the output side.
    return {};
  }
  try {
    choices.Format = &profiles::FindProfileFormat(request.format);
    state = profiles::ProfileStateFor(*choices.Format);
    for (const auto& [caption, item] : request.sets) profiles::ApplySettingChoice(state.Combos, caption, item);
  } catch (const profiles::SettingChoiceError& e) {
    return e.what();
  }
  if (request.aspect) state.Combos.ComboAspectRatio.SetItemIndex(static_cast<int>(*request.aspect));
  // Read back from the box, so an aspect picked by --set counts like one from --aspect, which was
  // applied later and wins. Item 2 gives kWide; an index other than 1 or 2 gives kOriginal.
  const int aspect_index = state.Combos.ComboAspectRatio.ItemIndex();
  choices.State = &state;
  choices.Aspect = aspect_index == 1   ? profiles::AspectChoice::kStandard
                   : aspect_index == 2 ? profiles::AspectChoice::kWide
                                       : profiles::AspectChoice::kOriginal;
  return {};
}

std::string ChoosePreset(const ConvertRequest& request, presets::TPreset& preset, jobs::TBatchChoices& choices,
                         std::string& extension) {
  try {
    std::error_code file_ec;
    // A file at that path wins over a stored preset of the same name. With the error code
    // overload, a path that cannot be examined is looked up as a name instead of throwing.
    if (fs::is_regular_file(request.preset, file_ec)) {
      preset = presets::ReadPresetFile(request.preset);
    } else {
      const presets::TPresetShelf shelf = presets::LoadPresets(
          presets::ShippedPresetFolder(medialib::ExecutableFolder()), presets::UserPresetFolder());
      const presets::TStoredPreset* stored = shelf.Find(request.preset);
      if (!stored) return "no preset named '" + request.preset + "' (see 'tessivane-cli presets list')";
      // A copy, because `shelf` ends with this block.
      preset = stored->Preset;
    }
    presets::ApplyQualityOverride(preset, {request.quality, request.bitrate, request.speed}, request.preset);
  } catch (const presets::TPresetError& e) {
    return e.what();
  }
  // date_from_file keeps a preset's "strip" from taking effect; otherwise "strip" replaces the
  // choice already in the engine record.
  if (preset.Metadata == "strip" && !request.date_from_file) choices.Engine.Metadata = jobs::TMetadataChoice::kStrip;
  choices.Preset = &preset;
  extension = "." + preset.Extension;
  // The checks of --target-size that need no source (its rate comes from each source's length).
  if (request.target_size) {
    try {
      // The rate for length 1 is dropped; only a thrown error matters here.
      presets::TargetVideoBitrate(preset, *request.target_size, 1, request.preset);
    } catch (const presets::TPresetError& e) {
      return e.what();
    }
  }
  return {};
}

std::string CanonicalPath(const std::string& path) {
  std::error_code ec;
  const auto canonical = fs::weakly_canonical(fs::absolute(path, ec), ec);
  // On failure the text comes back as given, so such a path matches only the same spelling.
  return ec ? path : canonical.string();
}

OutputNames::OutputNames(std::string folder, std::string extension, bool overwrite,
                         const std::vector<std::string>& sources)
    : folder_(std::move(folder)), extension_(std::move(extension)), overwrite_(overwrite) {
  // Stored in canonical form, so a source reached by another spelling or a link still blocks its
  // name.
  for (const auto& s : sources) sources_.insert(CanonicalPath(s));
}

// Records nothing: two calls without a Claim between them can return the same name.
std::string OutputNames::Name(const std::string& source) const {
  // Names given to earlier jobs count as taken even before their files exist; with overwriting on
  // they are the only names that do.
  const profiles::PathTakenFn taken = [&](const std::string& p) {
    // Claimed names are compared as text, sources by canonical path. Sources stay taken even with
    // overwriting on; the disk is asked only with it off.
    return claimed_.count(p) > 0 || sources_.count(CanonicalPath(p)) > 0 ||
           (!overwrite_ && profiles::PathExistsOnDisk(p));
  };
  return profiles::MakeJobOutputPath(source, folder_, extension_, false, taken);
}

}  // namespace tessivane::cli
