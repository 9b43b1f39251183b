/*
 * Offers three video codecs with a single audio codec and leaves the record to the shared builder.
 */
#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::MP4 {

using namespace filler;

// MPEG-4 file: MPEG-4, H.264 or Xvid video, AAC audio.
void FillSettings(SettingsCombos& c) {
  // Has to run first: the combos that only get SelectText below need their items by then.
  OOPFillBitrateSizeFrameRate(c);
  Fill(c.ComboVideoCodec, {"MPEG4", "H264", "XVid"}, "MPEG4");
  c.ComboVideoSize.SelectText("Original Video Size");
  c.ComboVideoBitrate.SelectText("1200 Kbps");
  c.ComboVideoFramerate.SelectText("Auto");
  Single(c.ComboAudioCodec, "mpeg4aac");
  c.ComboAudioBitrate.SelectText("128 Kbps");
  c.ComboSamplingRate.SelectText("44100 Hz");
  StereoOriginal(c);
}

void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options) {
  SetCodecOOP(combos, current_output_type, options);
}

}  // namespace tessivane::profiles::MP4
