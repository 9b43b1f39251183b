/*
 * Picks the codec lists by variant, then fills sizes, rates and channels alike for every variant.
 * SetCodecOOP later reads the chosen texts and translates them for the engine.
 */
#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::AVI {

using namespace filler;

// "normal", "divx", "xvid", "uncompress": the variants differ only in their codec lists.
void FillSettings(SettingsCombos& c, std::string_view variant) {
  if (variant == "normal") {
    Fill(c.ComboVideoCodec, {"MPEG4", "H264"}, "MPEG4");
    Fill(c.ComboAudioCodec, {"pcm_s16le", "mp3", "mp2", "ac3"}, "pcm_s16le");
  } else if (variant == "divx") {
    Single(c.ComboVideoCodec, "MPEG4");
    Single(c.ComboAudioCodec, "mp3");
  } else if (variant == "xvid") {
    // VideoCodecEngineName turns this into "libxvid", while the "MPEG4" of the divx variant
    // becomes "mpeg4".
    Single(c.ComboVideoCodec, "XVID");
    Single(c.ComboAudioCodec, "mp3");
  } else if (variant == "uncompress") {
    Single(c.ComboVideoCodec, "RAWVIDEO");
    Fill(c.ComboAudioCodec, {"pcm_s16le", "mp3", "mp2", "ac3"}, "pcm_s16le");
  } else {
    UnknownVariant("AVI", variant);
  }
  // SetCodecOOP compares with exactly this default text to leave FrameSize alone; any other
  // spelling would be taken for a size.
  Fill(c.ComboVideoSize, StandardVideoSizes, "Original Video Size");
  Fill(c.ComboVideoBitrate, AviVideoBitrates, "1200 Kbps");
  Fill(c.ComboVideoFramerate, StandardFrameRates, "Auto");
  Fill(c.ComboAudioBitrate, StandardAudioBitrates, "128 Kbps");
  Fill(c.ComboSamplingRate, StandardSampleRates, "48000 Hz");
  StereoOriginal(c);
}

void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options) {
  SetCodecOOP(combos, current_output_type, options);
}

}  // namespace tessivane::profiles::AVI
