#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::M4A {

using namespace filler;

// MPEG-4 audio only: the standard audio lists, no video lists.
void FillSettings(SettingsCombos& c) {
  OOPFillBitrateSizeFrameRate(c);
  EmptyVideo(c);
  Single(c.ComboAudioCodec, "mpeg4aac");
  c.ComboAudioBitrate.SelectText("128 Kbps");
  c.ComboSamplingRate.SelectText("48000 Hz");
  StereoOriginal(c);
}

void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options) {
  SetCodecOOP(combos, current_output_type, options);
}

}  // namespace tessivane::profiles::M4A
