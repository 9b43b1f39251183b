#include "profiles/Settings.h"

#include <span>
#include <stdexcept>
#include <string>

#include "profiles/ProfileModules.h"
#include "profiles/ProfileTable.h"
#include "profiles/SharedLists.h"

namespace tessivane::profiles {

namespace {

struct ComboNames {
  std::string_view caption;
  std::string_view control;
};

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

PickList& SettingsCombos::operator[](ComboId id) {
  return const_cast<PickList&>(static_cast<const SettingsCombos&>(*this)[id]);
}

const PickList& SettingsCombos::operator[](ComboId id) const {
  switch (id) {
    case ComboId::VideoCodec:
      return ComboVideoCodec;
    case ComboId::VideoSize:
      return ComboVideoSize;
    case ComboId::VideoBitrate:
      return ComboVideoBitrate;
    case ComboId::VideoFramerate:
      return ComboVideoFramerate;
    case ComboId::AudioCodec:
      return ComboAudioCodec;
    case ComboId::AudioBitrate:
      return ComboAudioBitrate;
    case ComboId::SamplingRate:
      return ComboSamplingRate;
    case ComboId::AudioChannels:
      return ComboAudioChannels;
    case ComboId::AspectRatio:
      return ComboAspectRatio;
    case ComboId::LetterBox:
      return ComboLetterBox;
  }
  return ComboLetterBox;
}

SettingsCombos InitialSettingsCombos() {
  SettingsCombos c;
  c.ComboAudioChannels.Assign(AudioChannelItems);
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
  const auto fill = ProfileBindingOf(entry).fill;
  if (!fill) return false;
  fill(combos);
  return true;
}

void ApplyProfileSettings(ProfileState& state) {
  const TheAVCodec* entry = FindCatalogueEntry(state.ComboOutputFormat.Text());
  if (!entry) return;
  state.CurrentOutputType = std::string(entry->OutputType);
  RunSettingsFiller(*entry, state.Combos);
}

bool ComboOutputFormatChange(ProfileState& state) {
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

namespace filler {

void EmptyVideo(SettingsCombos& c) {
  c.ComboVideoCodec.Clear();
  c.ComboVideoSize.Clear();
  c.ComboVideoBitrate.Clear();
  c.ComboVideoFramerate.Clear();
}

void StereoOriginal(SettingsCombos& c) {
  c.ComboAudioChannels.SelectText("Stereo");
  c.ComboAspectRatio.SelectText("Original");
}

void UnknownVariant(std::string_view profile, std::string_view variant) {
  throw std::invalid_argument("no " + std::string(profile) + " profile \"" + std::string(variant) + "\"");
}

}  // namespace filler

}  // namespace tessivane::profiles
