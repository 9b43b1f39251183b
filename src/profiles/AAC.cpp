#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::AAC {

using namespace filler;

// The M4A profile with the plain "aac" codec.
void FillSettings(SettingsCombos& c) {
  M4A::FillSettings(c);
  Single(c.ComboAudioCodec, "aac");
}

void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options) {
  SetCodecOOP(combos, current_output_type, options);
}

}  // namespace tessivane::profiles::AAC
