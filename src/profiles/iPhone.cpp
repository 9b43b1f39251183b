/*
 * Fills the combos for one of three frame sizes, which also decides the default bit rates, and
 * builds jobs through the shared SetCodecOOP.
 */
#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::iPhone {

using namespace filler;

// The variant is the one frame size offered: "480 x 320", "640 x 480" or "720 x 480".
void FillSettings(SettingsCombos& c, std::string_view variant) {
  const bool normal = variant == "480 x 320";
  // Checked before any combo changes, because the variant text itself becomes the size item below.
  if (!normal && variant != "640 x 480" && variant != "720 x 480") UnknownVariant("iPhone", variant);
  Single(c.ComboVideoCodec, "MPEG4");
  Single(c.ComboVideoSize, variant);
  // "480 x 320" starts at 1200 Kbps video and 80 Kbps audio, the two larger sizes at 1500 and 128.
  Fill(c.ComboVideoBitrate, AppleVideoBitrates, normal ? "1200 Kbps" : "1500 Kbps");
  Fill(c.ComboVideoFramerate, StandardFrameRates, "Auto");
  Single(c.ComboAudioCodec, "mpeg4aac");
  Fill(c.ComboAudioBitrate, StandardAudioBitrates, normal ? "80 Kbps" : "128 Kbps");
  Fill(c.ComboSamplingRate, StandardSampleRates, "44100 Hz");
  StereoOriginal(c);
}

void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options) {
  SetCodecOOP(combos, current_output_type, options);
}

}  // namespace tessivane::profiles::iPhone
