/*
 * Fills the combos for Windows Media video by loading the standard lists and then picking
 * defaults, and builds jobs through the shared SetCodecOOP.
 */
#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::WMV {

using namespace filler;

// Windows Media video.
void FillSettings(SettingsCombos& c) {
  // Must come first: it refills five combos with nothing selected, which would drop the selections
  // made below.
  OOPFillBitrateSizeFrameRate(c);
  Single(c.ComboVideoCodec, "WMV2");
  c.ComboVideoSize.SelectText("320 x 240 (VGA)");
  c.ComboVideoBitrate.SelectText("1200 Kbps");
  c.ComboVideoFramerate.SelectText("Auto");
  Single(c.ComboAudioCodec, "wmav2");
  c.ComboAudioBitrate.SelectText("128 Kbps");
  c.ComboSamplingRate.SelectText("48000 Hz");
  StereoOriginal(c);
}

void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options) {
  SetCodecOOP(combos, current_output_type, options);
}

}  // namespace tessivane::profiles::WMV
