#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::AppleiPodTOUCH {

using namespace filler;

// iPod Touch: MPEG-4 video, AAC audio.
// "Normal", "Extra" and "Wide Screen" differ in size and bit rates; only "Wide Screen" resets the
// channel and aspect choices, the other two keep whatever was chosen before.
void FillSettings(SettingsCombos& c, std::string_view variant) {
  std::string_view size, video_bitrate, audio_bitrate;
  if (variant == "Normal") {
    size = "480 x 320", video_bitrate = "1200 Kbps", audio_bitrate = "80 Kbps";
  } else if (variant == "Extra") {
    size = "640 x 480", video_bitrate = "1500 Kbps", audio_bitrate = "80 Kbps";
  } else if (variant == "Wide Screen") {
    size = "720 x 406", video_bitrate = "1500 Kbps", audio_bitrate = "128 Kbps";
  } else {
    UnknownVariant("iPod Touch", variant);
  }
  Single(c.ComboVideoCodec, "MPEG4");
  Single(c.ComboVideoSize, size);
  Fill(c.ComboVideoBitrate, AppleVideoBitrates, video_bitrate);
  Fill(c.ComboVideoFramerate, StandardFrameRates, "Auto");
  Single(c.ComboAudioCodec, "mpeg4aac");
  Fill(c.ComboAudioBitrate, StandardAudioBitrates, audio_bitrate);
  Fill(c.ComboSamplingRate, StandardSampleRates, "44100 Hz");
  if (variant == "Wide Screen") StereoOriginal(c);
}

void BuildOptions(const SettingsCombos& combos, std::string_view, TOutputOptions& options) {
  FillAppleOptions(combos, options);
}

}  // namespace tessivane::profiles::AppleiPodTOUCH
