/*
 * Fills the combos for two audio-only profiles, which differ in codec and default sample rate, and
 * leaves building the job to the shared SetCodecOOP.
 */
#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::WAVwma {

using namespace filler;

// Waveform audio and Windows Media audio, audio only.
void FillWavSettings(SettingsCombos& c) {
  EmptyVideo(c);
  // PCM has a data rate fixed by its format: 44100 Hz x 16 bits x 2 channels gives 1411.2 Kbps,
  // whatever bit rate is picked below.
  Single(c.ComboAudioCodec, "pcm_s16le");
  Fill(c.ComboAudioBitrate, StandardAudioBitrates, "128 Kbps");
  Fill(c.ComboSamplingRate, SpacedSampleRates, "44100 Hz");
  StereoOriginal(c);
}

void FillWmaSettings(SettingsCombos& c) {
  EmptyVideo(c);
  Single(c.ComboAudioCodec, "wmav2");
  Fill(c.ComboAudioBitrate, StandardAudioBitrates, "128 Kbps");
  Fill(c.ComboSamplingRate, SpacedSampleRates, "48000 Hz");
  StereoOriginal(c);
}

void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options) {
  SetCodecOOP(combos, current_output_type, options);
}

}  // namespace tessivane::profiles::WAVwma
