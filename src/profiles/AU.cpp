/*
 * Offers one uncompressed audio codec with the usual rates, and lets SetCodecOOP turn the chosen
 * texts into job options.
 */
#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::AU {

using namespace filler;

// Sun audio, audio only.
void FillSettings(SettingsCombos& c) {
  EmptyVideo(c);
  Single(c.ComboAudioCodec, "pcm_s16be");
  Fill(c.ComboAudioBitrate, StandardAudioBitrates, "128 Kbps");
  Fill(c.ComboSamplingRate, StandardSampleRates, "48000 Hz");
  StereoOriginal(c);
}

// For the type "AU", SetCodecOOP also sets DisableVideo.
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options) {
  SetCodecOOP(combos, current_output_type, options);
}

}  // namespace tessivane::profiles::AU
