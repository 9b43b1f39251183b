/*
 * Connects a catalogue entry to its settings row and its job builder. An entry is looked up by
 * ProfileIndex; the row found supplies the module name, which selects the builder, and the cells
 * that FillProfileSettings applies to the combos. An entry without a row is a normal case,
 * reported as null or an empty name, whereas a module without a builder is an error and throws.
 */
#include "profiles/ProfileTable.h"

#include <stdexcept>
#include <string>

#include "profiles/JobBuilders.h"

namespace tessivane::profiles {

namespace {

struct ModuleBuilder {
  std::string_view module;
  // Chosen by module name alone, whatever the variant; iPhone and BlackBerry also go to the shared
  // builder.
  JobBuilder build;
};

// The job-builder entry of each profile module: the Apple devices reach FillAppleOptions, the
// mobile formats FillMobileOptions, every other module the shared builder.
constexpr ModuleBuilder kModuleBuilders[] = {
    {"GP3", FillMobileOptions},
    {"AVI", SetCodecOOP},
    {"MOV", SetCodecOOP},
    {"MP4", SetCodecOOP},
    {"WMV", SetCodecOOP},
    {"iPhone", SetCodecOOP},
    {"AppleiPod", FillAppleOptions},
    {"AppleiPodTOUCH", FillAppleOptions},
    {"AppleTV", FillAppleOptions},
    {"AppleTVh264", FillAppleOptions},
    {"AAC", SetCodecOOP},
    {"M4A", SetCodecOOP},
    {"MP3", SetCodecOOP},
    {"WAVwma", SetCodecOOP},
    {"MPEG", SetCodecOOP},
    {"ReaLMedia", SetCodecOOP},
    {"SWF", SetCodecOOP},
    {"VCD", SetCodecOOP},
    {"DVD", SetCodecOOP},
    {"ASF", SetCodecOOP},
    {"AU", SetCodecOOP},
    {"OGG", SetCodecOOP},
    {"ZUNE", SetCodecOOP},
    {"PSP", SetCodecOOP},
    {"PS3", SetCodecOOP},
    {"Archos", SetCodecOOP},
    {"Zen", SetCodecOOP},
    {"iRiver", SetCodecOOP},
    {"BlackBerry", SetCodecOOP},
};

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

const ProfileSettings* ProfileSettingsOf(const TheAVCodec& entry) {
  for (const ProfileSettings& row : AllProfileSettings())
    if (row.entries.Holds(entry.ProfileIndex)) return &row;
  return nullptr;
}

bool IsReservedEntry(const TheAVCodec& entry) { return ProfileSettingsOf(entry) == nullptr; }

// The name is empty for a reserved entry, and JobBuilderOf has no row for that, so test for it
// first.
std::string_view ProfileModuleName(const TheAVCodec& entry) {
  const ProfileSettings* row = ProfileSettingsOf(entry);
  return row ? row->profile.module : std::string_view();
}

JobBuilder JobBuilderOf(std::string_view module) {
  for (const ModuleBuilder& row : kModuleBuilders)
    if (row.module == module) return row.build;
  throw std::logic_error("no job builder of profile module " + Quoted(module));
}

void FillProfileSettings(const ProfileSettings& profile, SettingsCombos& combos) {
  for (int i = 0; i < kProfileComboCount; ++i) {
    // Cell i belongs to combo kAllCombos[i], so that array must keep the order in which the rows
    // are written.
    const ComboStep& step = profile.steps[static_cast<std::size_t>(i)];
    PickList& combo = combos[kAllCombos[static_cast<std::size_t>(i)]];
    switch (step.kind) {
      case ComboStep::Kind::Kept:
        break;
      case ComboStep::Kind::Empty:
        combo.Clear();
        break;
      case ComboStep::Kind::Fill:
        // Throws when the default is not in the list; combos handled earlier in the loop stay
        // changed.
        combo.Fill(step.items, step.item);
        break;
      case ComboStep::Kind::Single:
        combo.Fill({step.item}, step.item);
        break;
      case ComboStep::Kind::Select:
        // The result is not used: a missing item leaves nothing selected.
        combo.SelectText(step.item);
        break;
    }
  }
}

}  // namespace tessivane::profiles
