// The profile modules (internal to profiles): one namespace per profile family, each with the
// settings fillers of its profiles and its job-builder entry (BuildOptions, which reaches the
// family's builder). ProfileTable.cpp binds them to the
// catalogue entries.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "component/OptionRecords.h"
#include "profiles/Settings.h"
#include "profiles/SharedLists.h"

namespace tessivane::profiles {

// Small steps the fillers are written in.
namespace filler {

template <std::size_t N>
void Fill(PickList& combo, const std::array<std::string_view, N>& items, std::string_view selected) {
  combo.Fill(std::span<const std::string_view>(items), selected);
}
inline void Fill(PickList& combo, std::initializer_list<std::string_view> items, std::string_view selected) {
  combo.Fill(items, selected);
}
// A list of one item, selected.
inline void Single(PickList& combo, std::string_view item) { combo.Fill({item}, item); }
inline void Empty(PickList& combo) { combo.Clear(); }
// Selects an item the combo already holds (a fixed list of the window).
inline void Select(PickList& combo, std::string_view item) { combo.SelectText(item); }
// Leaves the four video combos without items.
void EmptyVideo(SettingsCombos& c);
// Selects "Stereo" and "Original".
void StereoOriginal(SettingsCombos& c);
// A variant argument `profile`'s filler has no settings for: an error of the binding table.
// Throws std::invalid_argument ("no iPhone profile \"...\"").
[[noreturn]] void UnknownVariant(std::string_view profile, std::string_view variant);

}  // namespace filler

namespace GP3 {
void FillSettings(SettingsCombos& c);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace GP3
namespace AVI {
void FillSettings(SettingsCombos& c, std::string_view variant);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace AVI
namespace MOV {
void FillSettings(SettingsCombos& c);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace MOV
namespace MP4 {
void FillSettings(SettingsCombos& c);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace MP4
namespace WMV {
void FillSettings(SettingsCombos& c);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace WMV
namespace iPhone {
void FillSettings(SettingsCombos& c, std::string_view variant);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace iPhone
namespace AppleiPod {
void FillSettings(SettingsCombos& c, std::string_view variant);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace AppleiPod
namespace AppleiPodTOUCH {
void FillSettings(SettingsCombos& c, std::string_view variant);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace AppleiPodTOUCH
namespace AppleTV {
void FillSettings(SettingsCombos& c, std::string_view variant);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace AppleTV
namespace AppleTVh264 {
void FillSettings(SettingsCombos& c, std::string_view variant);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace AppleTVh264
namespace AAC {
void FillSettings(SettingsCombos& c);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace AAC
namespace M4A {
void FillSettings(SettingsCombos& c);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace M4A
namespace MP3 {
void FillSettings(SettingsCombos& c, std::string_view variant);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace MP3
namespace WAVwma {
void FillWavSettings(SettingsCombos& c);
void FillWmaSettings(SettingsCombos& c);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace WAVwma
namespace MPEG {
void FillSettings(SettingsCombos& c, std::string_view variant);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace MPEG
namespace ReaLMedia {
void FillVideoSettings(SettingsCombos& c);
void FillAudioSettings(SettingsCombos& c);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace ReaLMedia
namespace SWF {
void FillSettings(SettingsCombos& c);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace SWF
namespace VCD {
void FillVideoCdSettings(SettingsCombos& c);
void FillSuperVideoCdSettings(SettingsCombos& c);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace VCD
namespace DVD {
void FillSettings(SettingsCombos& c);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace DVD
namespace ASF {
void FillSettings(SettingsCombos& c);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace ASF
namespace AU {
void FillSettings(SettingsCombos& c);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace AU
namespace OGG {
void FillSettings(SettingsCombos& c);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace OGG
namespace ZUNE {
void FillMpeg4Settings(SettingsCombos& c);
void FillWmvSettings(SettingsCombos& c);
void FillAvcSettings(SettingsCombos& c);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace ZUNE
namespace PSP {
void FillSettings(SettingsCombos& c, std::string_view variant);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace PSP
namespace PS3 {
void Fill480pSettings(SettingsCombos& c);
void Fill720pSettings(SettingsCombos& c);
void Fill1080pSettings(SettingsCombos& c);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace PS3
namespace Archos {
void FillAV500Settings(SettingsCombos& c);
void FillAV700Settings(SettingsCombos& c);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace Archos
namespace Zen {
void FillSettings(SettingsCombos& c);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace Zen
namespace iRiver {
void FillSettings(SettingsCombos& c);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace iRiver
namespace BlackBerry {
void FillMpeg4Settings(SettingsCombos& c);
void FillAviSettings(SettingsCombos& c);
void Fill3gpSettings(SettingsCombos& c);
void FillAmrSettings(SettingsCombos& c);
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options);
}  // namespace BlackBerry

}  // namespace tessivane::profiles
