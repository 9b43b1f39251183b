/*
 * Three fillers start from one common set of codecs, frame rate and audio lists, then add their
 * own picture size and video bit rate; the shared builder writes the record.
 */
#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::PS3 {

using namespace filler;

namespace {

// Leaves the video size and video bit rate combos alone, so each caller has to fill both.
void FillCommon(SettingsCombos& c) {
  Single(c.ComboVideoCodec, "H264");
  Single(c.ComboVideoFramerate, "29.97 fps");
  Single(c.ComboAudioCodec, "mpeg4aac");
  Fill(c.ComboAudioBitrate, StandardAudioBitrates, "96 Kbps");
  Fill(c.ComboSamplingRate, SpacedSampleRates, "44100 Hz");
  StereoOriginal(c);
}

}  // namespace

// PS3 Video and PS3 Video (480P).
void Fill480pSettings(SettingsCombos& c) {
  FillCommon(c);
  Fill(c.ComboVideoSize, Ps3VideoSizes, "720 x 480");
  Fill(c.ComboVideoBitrate, HighVideoBitrates, "1200 Kbps");
}

void Fill720pSettings(SettingsCombos& c) {
  FillCommon(c);
  Single(c.ComboVideoSize, "1280 x 720");
  Fill(c.ComboVideoBitrate, HighVideoBitrates, "2000 Kbps");
}

void Fill1080pSettings(SettingsCombos& c) {
  FillCommon(c);
  // The shared builder drops the blanks, so the frame size is written as "1920x1072".
  Single(c.ComboVideoSize, "1920 x 1072");
  Fill(c.ComboVideoBitrate, HighVideoBitrates, "2000 Kbps");
}

void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options) {
  SetCodecOOP(combos, current_output_type, options);
}

}  // namespace tessivane::profiles::PS3
