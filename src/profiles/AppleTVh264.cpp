/*
 * Maps a frame size to its default bit rate and frame rate, then fills the lists; FillAppleOptions
 * turns the chosen texts into job options.
 */
#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::AppleTVh264 {

using namespace filler;

// The variant is the one frame size offered: "320 x 240", "640 x 480" or "1280 x 720".
void FillSettings(SettingsCombos& c, std::string_view variant) {
  // The frame rate starts with the value two of the sizes share; the bit rate has none until a
  // branch sets it.
  std::string_view video_bitrate, frame_rate = "29.97 fps";
  if (variant == "320 x 240") {
    video_bitrate = "1200 Kbps";
  } else if (variant == "640 x 480") {
    video_bitrate = "2000 Kbps";
  } else if (variant == "1280 x 720") {
    video_bitrate = "2500 Kbps", frame_rate = "23.975 fps";
  } else {
    UnknownVariant("Apple TV H264", variant);
  }
  Single(c.ComboVideoCodec, "H264");
  // The variant doubles as the list text, so it must keep the "W x H" form: "1280 x 720" ends up
  // as the frame size "1280x720".
  Single(c.ComboVideoSize, variant);
  Fill(c.ComboVideoBitrate, H264VideoBitrates, video_bitrate);
  Fill(c.ComboVideoFramerate, StandardFrameRates, frame_rate);
  Single(c.ComboAudioCodec, "mpeg4aac");
  Fill(c.ComboAudioBitrate, StandardAudioBitrates, "64 Kbps");
  Fill(c.ComboSamplingRate, StandardSampleRates, "48000 Hz");
  StereoOriginal(c);
}

void BuildOptions(const SettingsCombos& combos, std::string_view, TOutputOptions& options) {
  FillAppleOptions(combos, options);
}

}  // namespace tessivane::profiles::AppleTVh264
