#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::DVD {

using namespace filler;

// DVD VOB: MPEG-2 at the fixed disc bit rate. The default size is "704 x 576 (4CIF)"; channels and
// aspect stay as they are.
void FillSettings(SettingsCombos& c) {
  Single(c.ComboVideoCodec, "MPEG2VIDEO");
  Fill(c.ComboVideoSize, DvdVideoSizes, "704 x 576 (4CIF)");
  Single(c.ComboVideoBitrate, "6000 Kbps");
  Fill(c.ComboVideoFramerate, DiscFrameRates, "29.97 fps [NTSC]");
  Fill(c.ComboAudioCodec, {"ac3", "mp2"}, "ac3");
  Fill(c.ComboAudioBitrate, StandardAudioBitrates, "224 Kbps");
  Fill(c.ComboSamplingRate, DvdSampleRates, "48000 Hz");
}

void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options) {
  SetCodecOOP(combos, current_output_type, options);
}

}  // namespace tessivane::profiles::DVD
