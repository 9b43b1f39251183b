/*
 * Sets up audio-only lists for one of two MPEG codecs and leaves the record to the shared builder.
 */
#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::MP3 {

using namespace filler;

// "mp3" (layer 3) or "mp2" (layer 2), audio only.
void FillSettings(SettingsCombos& c, std::string_view variant) {
  const bool mp3 = variant == "mp3";
  // Tested before any combo is touched; below this line a false `mp3` is read as "mp2".
  if (!mp3 && variant != "mp2") UnknownVariant("MPEG audio", variant);
  EmptyVideo(c);
  Single(c.ComboAudioCodec, mp3 ? "mp3" : "mp2");
  Fill(c.ComboAudioBitrate, StandardAudioBitrates, mp3 ? "192 Kbps" : "224 Kbps");
  Fill(c.ComboSamplingRate, StandardSampleRates, "48000 Hz");
  StereoOriginal(c);
}

void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options) {
  SetCodecOOP(combos, current_output_type, options);
}

}  // namespace tessivane::profiles::MP3
