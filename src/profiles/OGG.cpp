/*
 * Offers one audio codec without video choices and leaves the record to the shared builder.
 */
#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::OGG {

using namespace filler;

// Ogg Vorbis, audio only.
void FillSettings(SettingsCombos& c) {
  EmptyVideo(c);
  Single(c.ComboAudioCodec, "vorbis");
  // Fill takes the items together with the selection, so no standard lists are loaded beforehand.
  Fill(c.ComboAudioBitrate, StandardAudioBitrates, "160 Kbps");
  Fill(c.ComboSamplingRate, StandardSampleRates, "48000 Hz");
  StereoOriginal(c);
}

void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options) {
  SetCodecOOP(combos, current_output_type, options);
}

}  // namespace tessivane::profiles::OGG
