// The profiles as data (internal to profiles): the settings rows of every profile (module and
// variant, the catalogue entries it serves, what it does to each combo), the job builder of every
// module, and the one filler that applies a settings row to the combos.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "component/OptionRecords.h"
#include "profiles/Catalogue.h"
#include "profiles/Settings.h"

namespace tessivane::profiles {

using JobBuilder = void (*)(const SettingsCombos& combos, std::string_view current_output_type,
                            TOutputOptions& options);

// A profile: its module and the variant of that module's filler. The variant is the text argument
// the module's filler takes ("Normal", "mpeg2" ...); a module with several fillers that take none
// names each profile instead ("Video CD", "Super Video CD"); a module with one filler without
// argument has "".
struct ProfileBinding {
  std::string_view module;
  std::string_view variant;
};

// The catalogue entries (ProfileIndex) a profile serves: one, or two that share it.
struct CatalogueEntries {
  int first;
  int second = -1;
  constexpr bool Holds(int index) const { return index == first || index == second; }
};

// What a filler does to one combo box.
struct ComboStep {
  enum class Kind : unsigned char {
    Kept,    // left untouched, with whatever came before
    Empty,   // every item removed, nothing selected
    Fill,    // the items in order, `item` selected
    Single,  // the one item `item`, selected
    Select,  // `item` selected among the items the combo holds
  };
  Kind kind = Kind::Kept;
  std::span<const std::string_view> items{};
  std::string_view item{};
};

// Every settings combo but the letterbox combo, which no profile touches, in ComboId order.
inline constexpr int kProfileComboCount = 9;

// One settings row: the profile, the catalogue entries it serves and the step of each combo, in
// ComboId order.
struct ProfileSettings {
  ProfileBinding profile;
  CatalogueEntries entries;
  std::array<ComboStep, kProfileComboCount> steps;
};

// Every settings row, grouped by module (ProfileSettings.cpp). Each catalogue entry that is no
// reserved slot is served by exactly one row.
std::span<const ProfileSettings> AllProfileSettings();

// The settings row serving catalogue entry `entry`; nullptr for a reserved slot.
const ProfileSettings* ProfileSettingsOf(const TheAVCodec& entry);
// The job builder of profile module `module`. Throws std::logic_error for a module the table does
// not have: a settings row without its module is a programming error.
JobBuilder JobBuilderOf(std::string_view module);

// The one settings filler: applies every step of `profile` to `combos`. Throws std::logic_error
// for a Fill step whose default is not in its own list.
void FillProfileSettings(const ProfileSettings& profile, SettingsCombos& combos);

}  // namespace tessivane::profiles
