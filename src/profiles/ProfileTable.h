// Which settings filler and which job builder serve each catalogue entry (internal to profiles).
#pragma once

#include <string_view>

#include "component/OptionRecords.h"
#include "profiles/Catalogue.h"
#include "profiles/Settings.h"

namespace tessivane::profiles {

using SettingsFiller = void (*)(SettingsCombos& combos);
using JobBuilder = void (*)(const SettingsCombos& combos, std::string_view current_output_type,
                            TOutputOptions& options);

struct ProfileBinding {
  std::string_view module;  // "" for a reserved slot
  SettingsFiller fill;      // nullptr for a reserved slot
  JobBuilder build;         // nullptr for a reserved slot
};

// The binding of catalogue entry `entry.ProfileIndex`.
const ProfileBinding& ProfileBindingOf(const TheAVCodec& entry);

}  // namespace tessivane::profiles
