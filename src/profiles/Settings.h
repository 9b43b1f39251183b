// The settings state that the output profiles work on: the ten settings combo boxes of the main
// window, the output format list, CurrentOutputType and LastFormatIndex.
//
// Ownership and threading: ProfileState is a plain value owned by whoever holds it (the main window
// keeps one, the CLI makes one per command). Nothing here keeps a pointer to it; every function
// works on the state it is given, on the caller's thread.
//
// How a window mirrors it: the state is the source of truth. After any call that may change it
// (ApplyProfileSettings, ComboOutputFormatChange, a filler) the window copies every PickList whose
// Revision() changed into its combo box (items and selection, with the combo's own change signal
// blocked); when the user picks an item in a settings combo box the window writes the new index
// back with SetItemIndex. That keeps "kept" combos carrying the user's choice into the next
// profile exactly as the combo boxes themselves would.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <type_traits>

#include "profiles/Catalogue.h"
#include "profiles/PickList.h"

namespace tessivane::profiles {

// The ten settings combo boxes.
enum class ComboId {
  VideoCodec,
  VideoSize,
  VideoBitrate,
  VideoFramerate,
  AudioCodec,
  AudioBitrate,
  SamplingRate,
  AudioChannels,
  AspectRatio,
  LetterBox,
};
inline constexpr int kComboCount = 10;
inline constexpr std::array<ComboId, kComboCount> kAllCombos = {
    ComboId::VideoCodec,   ComboId::VideoSize,    ComboId::VideoBitrate,  ComboId::VideoFramerate, ComboId::AudioCodec,
    ComboId::AudioBitrate, ComboId::SamplingRate, ComboId::AudioChannels, ComboId::AspectRatio,    ComboId::LetterBox};

// The combo's window caption without its colon and blanks: "Video Codec", "Video Size",
// "Video Bitrate", "Video Framerate", "Audio Codec", "Audio Bitrate", "Sampling Rate",
// "Audio Channels", "Aspect Ratio", "Video Zoom" (the letterbox combo).
std::string_view ComboCaption(ComboId id);
// The control's name in the main window: "ComboVideoCodec" ... "ComboLetterBox".
std::string_view ComboControlName(ComboId id);

// The fixed items the window gives three of the combos.
inline constexpr std::array<std::string_view, 2> AudioChannelItems = {"Stereo", "Mono"};
inline constexpr std::array<std::string_view, 3> AspectRatioItems = {"Original", "4:3 (Standard", "16:9 (Wide Screen)"};
inline constexpr std::array<std::string_view, 2> LetterBoxItems = {"None", "LetterBox"};

// The members of `Holder` named after the window's settings combos, in ComboId order. Any type
// with the ten members ComboVideoCodec ... ComboLetterBox will do: the settings state below, and
// the window with its own combo boxes.
template <class Holder>
inline constexpr std::array<decltype(&Holder::ComboVideoCodec), kComboCount> kComboMembers = {
    &Holder::ComboVideoCodec,  &Holder::ComboVideoSize,    &Holder::ComboVideoBitrate, &Holder::ComboVideoFramerate,
    &Holder::ComboAudioCodec,  &Holder::ComboAudioBitrate, &Holder::ComboSamplingRate, &Holder::ComboAudioChannels,
    &Holder::ComboAspectRatio, &Holder::ComboLetterBox};

// The member of `holder` that stands for combo `id` (holder.ComboVideoCodec for VideoCodec ...).
template <class Holder>
auto& ComboMember(Holder& holder, ComboId id) {
  return holder.*kComboMembers<std::remove_const_t<Holder>>[static_cast<std::size_t>(id)];
}

struct SettingsCombos {
  PickList ComboVideoCodec;
  PickList ComboVideoSize;
  PickList ComboVideoBitrate;
  PickList ComboVideoFramerate;
  PickList ComboAudioCodec;
  PickList ComboAudioBitrate;
  PickList ComboSamplingRate;
  PickList ComboAudioChannels;
  PickList ComboAspectRatio;
  PickList ComboLetterBox;

  PickList& operator[](ComboId id) { return ComboMember(*this, id); }
  const PickList& operator[](ComboId id) const { return ComboMember(*this, id); }
  bool operator==(const SettingsCombos&) const = default;
};

// The combos as the window holds them before the first profile runs: the channel, aspect and
// letterbox combos hold their fixed items with item 0 selected; the other seven are empty.
SettingsCombos InitialSettingsCombos();

struct ProfileState {
  PickList ComboOutputFormat;
  SettingsCombos Combos;
  std::string CurrentOutputType;  // empty at start
  int LastFormatIndex = 0;
};

// A fresh state: the format list filled with item 0 selected, InitialSettingsCombos(), no output
// type, LastFormatIndex 0. No profile has run yet.
ProfileState InitialProfileState();

// Runs the entry's settings filler on `combos`: the settings row of its profile module and variant.
// Returns false (and changes nothing) for a reserved slot, which has no filler.
bool RunSettingsFiller(const TheAVCodec& entry, SettingsCombos& combos);

// Looks up the text of state.ComboOutputFormat in the catalogue; for the entry found sets
// CurrentOutputType and runs its filler. A text that matches no entry changes nothing; a reserved
// entry changes only CurrentOutputType.
void ApplyProfileSettings(ProfileState& state);

// The profile part of the format list's change handler. For a separator line it puts the
// selection back on LastFormatIndex and returns false (nothing else changes). Otherwise it runs
// ApplyProfileSettings, sets LastFormatIndex to the current item index and returns true; the
// window then rewrites the job list's "Output" column and sets the drop-down count.
bool ComboOutputFormatChange(ProfileState& state);

// The shared step of several profiles: fills the size, video bit rate, frame rate, audio bit rate
// and sample rate combos with their standard lists, each with nothing selected. (The settings rows
// of those profiles name the standard lists themselves, which leaves the same state.)
void OOPFillBitrateSizeFrameRate(SettingsCombos& combos);

}  // namespace tessivane::profiles
