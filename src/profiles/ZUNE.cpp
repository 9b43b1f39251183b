/*
 * Fills the combos for three Zune profiles and builds their jobs through the shared SetCodecOOP.
 * The AVC profile is the MPEG-4 one with its codec choice narrowed, so a change to the MPEG-4
 * filler reaches both.
 */
#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::ZUNE {

using namespace filler;

// Zune MPEG-4.
void FillMpeg4Settings(SettingsCombos& c) {
  Fill(c.ComboVideoCodec, {"MPEG4", "H264"}, "MPEG4");
  // The blank at the end belongs to the item text in ZuneVideoSizes.
  Fill(c.ComboVideoSize, ZuneVideoSizes, "320 x 240 ");
  Fill(c.ComboVideoBitrate, ZuneVideoBitrates, "1500 Kbps");
  Single(c.ComboVideoFramerate, "29.97 fps");
  Single(c.ComboAudioCodec, "mpeg4aac");
  Fill(c.ComboAudioBitrate, StandardAudioBitrates, "128 Kbps");
  Fill(c.ComboSamplingRate, SpacedSampleRates, "44100 Hz");
  StereoOriginal(c);
}

// Zune Windows Media video.
void FillWmvSettings(SettingsCombos& c) {
  Single(c.ComboVideoCodec, "WMV2");
  Fill(c.ComboVideoSize, ZuneVideoSizes, "320 x 240 ");
  Fill(c.ComboVideoBitrate, ZuneVideoBitrates, "1200 Kbps");
  Fill(c.ComboVideoFramerate, StandardFrameRates, "Auto");
  Single(c.ComboAudioCodec, "wmav2");
  Fill(c.ComboAudioBitrate, StandardAudioBitrates, "128 Kbps");
  Fill(c.ComboSamplingRate, SpacedSampleRates, "48000 Hz");
  StereoOriginal(c);
}

// Zune MPEG-4 AVC.
void FillAvcSettings(SettingsCombos& c) {
  FillMpeg4Settings(c);
  // Replaces the two-codec list just filled. Run the other way round, the call above would bring
  // back both codecs with MPEG4 selected.
  Single(c.ComboVideoCodec, "H264");
}

void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options) {
  SetCodecOOP(combos, current_output_type, options);
}

}  // namespace tessivane::profiles::ZUNE
