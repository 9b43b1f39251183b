#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::PSP {

using namespace filler;

// "Good Quality", "Normal Quality" and "Small File Size": the one video bit rate offered, and the
// frame size for "Small File Size".
void FillSettings(SettingsCombos& c, std::string_view variant) {
  std::string_view size = "368 x 208", video_bitrate;
  if (variant == "Good Quality") {
    video_bitrate = "768 Kbps";
  } else if (variant == "Normal Quality") {
    video_bitrate = "512 Kbps";
  } else if (variant == "Small File Size") {
    video_bitrate = "216 Kbps", size = "160 x 112";
  } else {
    UnknownVariant("PSP", variant);
  }
  Fill(c.ComboVideoCodec, {"MPEG4", "H264", "XVID"}, "MPEG4");
  Fill(c.ComboVideoSize, PspVideoSizes, size);
  Single(c.ComboVideoBitrate, video_bitrate);
  Fill(c.ComboVideoFramerate, PspFrameRates, "29.97 fps");
  Single(c.ComboAudioCodec, "mpeg4aac");
  Fill(c.ComboAudioBitrate, PspAudioBitrates, "64 Kbps");
  Single(c.ComboSamplingRate, "24000 Hz");
  StereoOriginal(c);
}

void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options) {
  SetCodecOOP(combos, current_output_type, options);
}

}  // namespace tessivane::profiles::PSP
