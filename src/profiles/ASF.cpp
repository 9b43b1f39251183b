/*
 * Sets up the choice lists for an ASF output; SetCodecOOP later reads the chosen texts back and
 * turns them into the job's options.
 */
#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::ASF {

using namespace filler;

// Advanced Streaming Format: MS MPEG-4 video, higher bit rates.
void FillSettings(SettingsCombos& c) {
  // Runs first, so that the choices made below are the ones that stay.
  OOPFillBitrateSizeFrameRate(c);
  Single(c.ComboVideoCodec, "MSMPEG4");
  c.ComboVideoSize.SelectText("Original Video Size");
  Fill(c.ComboVideoBitrate, HighVideoBitrates, "1200 Kbps");
  c.ComboVideoFramerate.SelectText("Auto");
  Single(c.ComboAudioCodec, "mp3");
  c.ComboAudioBitrate.SelectText("128 Kbps");
  c.ComboSamplingRate.SelectText("48000 Hz");
  StereoOriginal(c);
}

void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options) {
  SetCodecOOP(combos, current_output_type, options);
}

}  // namespace tessivane::profiles::ASF
