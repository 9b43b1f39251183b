#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::Zen {

using namespace filler;

// Creative Zen Vision: the Archos AV500 profile at 640 x 480.
void FillSettings(SettingsCombos& c) {
  Archos::FillAV500Settings(c);
  c.ComboVideoSize.SelectText("640 x 480");
}

void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options) {
  SetCodecOOP(combos, current_output_type, options);
}

}  // namespace tessivane::profiles::Zen
