/*
 * Holds four fillers, one for each kind of BlackBerry output, which share a single builder. That
 * builder, SetCodecOOP, works from the chosen texts and the output type alone, so it needs no word
 * on which filler ran.
 */
#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::BlackBerry {

using namespace filler;

// BlackBerry presets. None of them touches the channel or aspect choice; the 3GP one still comes
// out mono because the shared builder makes every 3GP output mono.
void FillMpeg4Settings(SettingsCombos& c) {
  Single(c.ComboVideoCodec, "MPEG4");
  Fill(c.ComboVideoSize, BlackBerryVideoSizes, "320 x 240");
  Fill(c.ComboVideoBitrate, BlackBerryVideoBitrates, "300 Kbps");
  Fill(c.ComboVideoFramerate, BlackBerryFrameRates, "24 fps");
  Single(c.ComboAudioCodec, "mpeg4aac");
  Fill(c.ComboAudioBitrate, BlackBerryAudioBitrates, "80 Kbps");
  Fill(c.ComboSamplingRate, StandardSampleRates, "44100 Hz");
}

void FillAviSettings(SettingsCombos& c) {
  // Has no engine name of its own in VideoCodecEngineName, so it is passed on merely lowercased,
  // as "h263".
  Single(c.ComboVideoCodec, "H263");
  Single(c.ComboVideoSize, "176 x 144");
  Fill(c.ComboVideoBitrate, BlackBerryVideoBitrates, "300 Kbps");
  Fill(c.ComboVideoFramerate, BlackBerryFrameRates, "24 fps");
  Fill(c.ComboAudioCodec, {"mp3", "pcm_s16le"}, "mp3");
  Fill(c.ComboAudioBitrate, BlackBerryAudioBitrates, "80 Kbps");
  Fill(c.ComboSamplingRate, StandardSampleRates, "44100 Hz");
}

void Fill3gpSettings(SettingsCombos& c) {
  Fill(c.ComboVideoCodec, {"MPEG4", "H263"}, "MPEG4");
  Fill(c.ComboVideoSize, BlackBerryVideoSizes, "176 x 144");
  Fill(c.ComboVideoBitrate, BlackBerry3gpVideoBitrates, "120 Kbps");
  Fill(c.ComboVideoFramerate, BlackBerry3gpFrameRates, "15 fps");
  Fill(c.ComboAudioCodec, {"amr_nb", "mpeg4aac"}, "amr_nb");
  // The unit matters: without "Kbps" in the text SetCodecOOP adds no zeros, and this stays 4750.
  Fill(c.ComboAudioBitrate, AmrAudioBitrates, "4750 bps");
  // NumberPart cuts at the first blank, so the two blanks here still give "8000".
  Fill(c.ComboSamplingRate, AmrSampleRates, "8000  Hz");
}

void FillAmrSettings(SettingsCombos& c) {
  EmptyVideo(c);
  Single(c.ComboAudioCodec, "amr_nb");
  Fill(c.ComboAudioBitrate, BlackBerryAmrAudioBitrates, "5900 bps");
  Fill(c.ComboSamplingRate, AmrSampleRates, "8000  Hz");
}

// The type "AMR" is on the builder's audio-only list and sets DisableVideo; "3GP" forces one
// channel.
void BuildOptions(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options) {
  SetCodecOOP(combos, current_output_type, options);
}

}  // namespace tessivane::profiles::BlackBerry
