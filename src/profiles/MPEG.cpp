/*
 * Fills the combos for two kinds of program stream, which differ in codecs and video bit rate but
 * share the other defaults, and leaves the record to the shared builder.
 */
#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::MPEG {

using namespace filler;

// "mpeg1" or "mpeg2" program streams.
void FillSettings(SettingsCombos& c, std::string_view variant) {
  const bool mpeg1 = variant == "mpeg1";
  if (!mpeg1 && variant != "mpeg2") UnknownVariant("MPEG movie", variant);
  // Comes before the SelectText calls, which choose among existing items; the codec combos get
  // theirs from Single and Fill.
  OOPFillBitrateSizeFrameRate(c);
  if (mpeg1) {
    Single(c.ComboVideoCodec, "MPEG1VIDEO");
    Single(c.ComboAudioCodec, "mp2");
  } else {
    Single(c.ComboVideoCodec, "MPEG2VIDEO");
    Fill(c.ComboAudioCodec, {"mp2", "ac3"}, "mp2");
  }
  c.ComboVideoSize.SelectText("320 x 240 (VGA)");
  c.ComboVideoBitrate.SelectText(mpeg1 ? "1600 Kbps" : "2000 Kbps");
  c.ComboVideoFramerate.SelectText("25.0 fps");
  c.ComboAudioBitrate.SelectText("192 Kbps");
  c.ComboSamplingRate.SelectText("44100 Hz");
  StereoOriginal(c);
}

void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options) {
  SetCodecOOP(combos, current_output_type, options);
}

}  // namespace tessivane::profiles::MPEG
