#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::Archos {

using namespace filler;

// Archos AV500 / GMini402; the AV700, Creative Zen and iRiver profiles start from it. Channels
// and aspect stay as they are.
void FillAV500Settings(SettingsCombos& c) {
  Single(c.ComboVideoCodec, "MPEG4");
  Fill(c.ComboVideoSize, PortableVideoSizes, "480 x 272");
  Fill(c.ComboVideoBitrate, StandardVideoBitrates, "1200 Kbps");
  Fill(c.ComboVideoFramerate, StandardFrameRates, "Auto");
  Fill(c.ComboAudioCodec, {"mp3", "mp2"}, "mp3");
  Fill(c.ComboAudioBitrate, StandardAudioBitrates, "128 Kbps");
  Fill(c.ComboSamplingRate, StandardSampleRates, "48000 Hz");
}

void FillAV700Settings(SettingsCombos& c) {
  FillAV500Settings(c);
  c.ComboVideoSize.SelectText("720 x 480");
  Fill(c.ComboVideoBitrate, ArchosVideoBitrates, "2000 Kbps");
}

void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options) {
  SetCodecOOP(combos, current_output_type, options);
}

}  // namespace tessivane::profiles::Archos
