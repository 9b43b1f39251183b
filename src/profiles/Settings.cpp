/*
 * Turns a choice in the format list into the contents of the settings combos.
 * ComboOutputFormatChange filters out separator lines, ApplyProfileSettings finds the catalogue
 * entry by its text, and RunSettingsFiller applies the matching settings row. All of them change
 * only the state passed in.
 */
#include "profiles/Settings.h"

#include <span>
#include <string>

#include "profiles/ProfileTable.h"
#include "profiles/SharedLists.h"

namespace tessivane::profiles {

namespace {

struct ComboNames {
  std::string_view caption;
  std::string_view control;
};

// Indexed by the ComboId value, so rows must keep the enum's order: AspectRatio is 8 and reads row
// 8. Swapped rows would still compile.
constexpr std::array<ComboNames, kComboCount> kComboNames = {{
    {"Video Codec", "ComboVideoCodec"},
    {"Video Size", "ComboVideoSize"},
    {"Video Bitrate", "ComboVideoBitrate"},
    {"Video Framerate", "ComboVideoFramerate"},
    {"Audio Codec", "ComboAudioCodec"},
    {"Audio Bitrate", "ComboAudioBitrate"},
    {"Sampling Rate", "ComboSamplingRate"},
    {"Audio Channels", "ComboAudioChannels"},
    {"Aspect Ratio", "ComboAspectRatio"},
    {"Video Zoom", "ComboLetterBox"},
}};

}  // namespace

std::string_view ComboCaption(ComboId id) { return kComboNames[static_cast<int>(id)].caption; }
std::string_view ComboControlName(ComboId id) { return kComboNames[static_cast<int>(id)].control; }

SettingsCombos InitialSettingsCombos() {
  SettingsCombos c;
  c.ComboAudioChannels.Assign(AudioChannelItems);
  // Assign alone leaves nothing selected, so the index is set after it.
  c.ComboAudioChannels.SetItemIndex(0);
  c.ComboAspectRatio.Assign(AspectRatioItems);
  c.ComboAspectRatio.SetItemIndex(0);
  c.ComboLetterBox.Assign(LetterBoxItems);
  c.ComboLetterBox.SetItemIndex(0);
  return c;
}

ProfileState InitialProfileState() {
  ProfileState state;
  FillComboOutputFormat(state.ComboOutputFormat);
  state.Combos = InitialSettingsCombos();
  return state;
}

bool RunSettingsFiller(const TheAVCodec& entry, SettingsCombos& combos) {
  const ProfileSettings* profile = ProfileSettingsOf(entry);
  if (!profile) return false;
  FillProfileSettings(*profile, combos);
  return true;
}

void ApplyProfileSettings(ProfileState& state) {
  const TheAVCodec* entry = FindCatalogueEntry(state.ComboOutputFormat.Text());
  if (!entry) return;
  // Set before the filler runs and whatever it returns, so a reserved entry still changes the
  // output type.
  state.CurrentOutputType = std::string(entry->OutputType);
  RunSettingsFiller(*entry, state.Combos);
}

bool ComboOutputFormatChange(ProfileState& state) {
  // Tested first so that LastFormatIndex never takes a separator's index: with 5 stored, picking a
  // separator at 8 goes back to 5.
  if (IsSeparatorText(state.ComboOutputFormat.Text())) {
    state.ComboOutputFormat.SetItemIndex(state.LastFormatIndex);
    return false;
  }
  ApplyProfileSettings(state);
  state.LastFormatIndex = state.ComboOutputFormat.ItemIndex();
  return true;
}

void OOPFillBitrateSizeFrameRate(SettingsCombos& c) {
  c.ComboVideoSize.Assign(StandardVideoSizes);
  c.ComboVideoBitrate.Assign(StandardVideoBitrates);
  c.ComboVideoFramerate.Assign(StandardFrameRates);
  c.ComboAudioBitrate.Assign(StandardAudioBitrates);
  c.ComboSamplingRate.Assign(StandardSampleRates);
}

}  // namespace tessivane::profiles
