/*
 * Fills the lists for one of two quality levels and leaves the translation into job options to
 * FillAppleOptions, which reads the chosen texts.
 */
#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::AppleTV {

using namespace filler;

// "Good" and "Normal" differ only in their bit rate defaults.
void FillSettings(SettingsCombos& c, std::string_view variant) {
  const bool good = variant == "Good";
  // Checked before any list is touched, because every name but "Good" would otherwise get the
  // "Normal" defaults.
  if (!good && variant != "Normal") UnknownVariant("Apple TV", variant);
  Single(c.ComboVideoCodec, "MPEG4");
  Single(c.ComboVideoSize, "640 x 480");
  // FillAppleOptions replaces the unit with "000", so "1500 Kbps" becomes 1500000.
  Fill(c.ComboVideoBitrate, AppleVideoBitrates, good ? "1500 Kbps" : "1200 Kbps");
  Fill(c.ComboVideoFramerate, StandardFrameRates, "Auto");
  Single(c.ComboAudioCodec, "mpeg4aac");
  Fill(c.ComboAudioBitrate, StandardAudioBitrates, good ? "128 Kbps" : "96 Kbps");
  Fill(c.ComboSamplingRate, StandardSampleRates, "44100 Hz");
  StereoOriginal(c);
}

void BuildOptions(const SettingsCombos& combos, std::string_view, TOutputOptions& options) {
  FillAppleOptions(combos, options);
}

}  // namespace tessivane::profiles::AppleTV
