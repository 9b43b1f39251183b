#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::SWF {

using namespace filler;

// Flash (SWF and FLV share it): Flash video, MP3 audio at the Flash rates.
void FillSettings(SettingsCombos& c) {
  OOPFillBitrateSizeFrameRate(c);
  Single(c.ComboVideoCodec, "FLV");
  c.ComboVideoSize.SelectText("Original Video Size");
  c.ComboVideoBitrate.SelectText("200 Kbps");
  c.ComboVideoFramerate.SelectText("15.0 fps");
  Single(c.ComboAudioCodec, "mp3");
  c.ComboAudioBitrate.SelectText("64 Kbps");
  Fill(c.ComboSamplingRate, FlashSampleRates, "44100 Hz");
  StereoOriginal(c);
}

void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options) {
  SetCodecOOP(combos, current_output_type, options);
}

}  // namespace tessivane::profiles::SWF
