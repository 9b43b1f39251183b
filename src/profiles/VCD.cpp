#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::VCD {

using namespace filler;

// Video CD: MPEG-1 at the fixed disc bit rate. Channels and aspect stay as they are.
void FillVideoCdSettings(SettingsCombos& c) {
  Single(c.ComboVideoCodec, "MPEG1VIDEO");
  Fill(c.ComboVideoSize, DiscVideoSizes, "352 x 240");
  Single(c.ComboVideoBitrate, "1150 Kbps");
  Fill(c.ComboVideoFramerate, DiscFrameRates, "29.97 fps [NTSC]");
  Single(c.ComboAudioCodec, "mp2");
  Fill(c.ComboAudioBitrate, StandardAudioBitrates, "224 Kbps");
  Single(c.ComboSamplingRate, "44100 Hz");
}

// Super Video CD: MPEG-2. Channels and aspect stay as they are.
void FillSuperVideoCdSettings(SettingsCombos& c) {
  Single(c.ComboVideoCodec, "MPEG2VIDEO");
  Fill(c.ComboVideoSize, DiscVideoSizes, "480 x 480");
  Single(c.ComboVideoBitrate, "2040 Kbps");
  Fill(c.ComboVideoFramerate, DiscFrameRates, "29.97 fps [NTSC]");
  Single(c.ComboAudioCodec, "mp2");
  Fill(c.ComboAudioBitrate, StandardAudioBitrates, "224 Kbps");
  Single(c.ComboSamplingRate, "44100 Hz");
}

void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options) {
  SetCodecOOP(combos, current_output_type, options);
}

}  // namespace tessivane::profiles::VCD
