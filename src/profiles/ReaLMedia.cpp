/*
 * Gives the two Real profiles their combo contents, one filler for video and one for audio only,
 * and passes the settings the user leaves there straight to the shared SetCodecOOP.
 */
#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::ReaLMedia {

using namespace filler;

// RealMedia video.
void FillVideoSettings(SettingsCombos& c) {
  Fill(c.ComboVideoCodec, {"RV10", "RV20"}, "RV10");
  Fill(c.ComboVideoSize, StandardVideoSizes, "320 x 240 (VGA)");
  // RealVideoBitrates writes this item with two blanks, so the default does too; "384 Kbps" with
  // one blank is the StandardVideoBitrates spelling.
  Fill(c.ComboVideoBitrate, RealVideoBitrates, "384  Kbps");
  Fill(c.ComboVideoFramerate, StandardFrameRates, "Auto");
  Single(c.ComboAudioCodec, "ac3");
  Fill(c.ComboAudioBitrate, StandardAudioBitrates, "128 Kbps");
  Fill(c.ComboSamplingRate, SpacedSampleRates, "48000 Hz");
  StereoOriginal(c);
}

// Real audio, audio only.
void FillAudioSettings(SettingsCombos& c) {
  EmptyVideo(c);
  Single(c.ComboAudioCodec, "ac3");
  Fill(c.ComboAudioBitrate, StandardAudioBitrates, "128 Kbps");
  Fill(c.ComboSamplingRate, SpacedSampleRates, "48000 Hz");
  StereoOriginal(c);
}

void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options) {
  SetCodecOOP(combos, current_output_type, options);
}

}  // namespace tessivane::profiles::ReaLMedia
