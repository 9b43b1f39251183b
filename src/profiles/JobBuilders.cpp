/*
 * Turns the texts chosen in the settings lists into the options of an encoding job.
 * BuildJobOutputOptions finds the catalogue entry of the chosen format, and RunJobBuilder calls
 * the builder registered for its profile module. Two routes do the work: SetCodecOOP, which also
 * looks at the output type, aspect and channels, and FillDeviceOptions, where the caller fixes the
 * audio codec. Both cut the numbers out of the texts and convert them last, so a ConversionError
 * can leave the options partly filled.
 */
#include "profiles/JobBuilders.h"

#include <array>
#include <cctype>
#include <charconv>
#include <utility>

#include "profiles/ProfileTable.h"
#include "profiles/Text.h"

namespace tessivane::profiles {

namespace {

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// "1200 Kbps" gives "1200". A text without a blank, such as "Auto", gives an empty string, not the
// whole text.
std::string NumberPart(std::string_view text) {
  const auto blank = text.find(' ');
  return blank == std::string_view::npos ? std::string() : std::string(text.substr(0, blank));
}

int TextToInteger(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int value = 0;
  const auto* first = digits.data();
  const auto* last = digits.data() + digits.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  // from_chars accepts a leading '-' itself; a second sign, no digits, trailing characters or an
  // out-of-range value are all conversion errors.
  const bool sign_twice = text.size() > digits.size() && !digits.empty() && digits.front() == '-';
  // The whole text must be one number that fits an int: "+5" and "-5" pass, while "", "+-5", "5 "
  // and "3000000000" throw.
  if (digits.empty() || sign_twice || ec != std::errc() || end != last)
    throw ConversionError("'" + std::string(text) + "' is not a valid integer value");
  return value;
}

// Cuts off a bracketed note and then drops the blanks: "704 x 576 (4CIF)" becomes "704x576".
std::string GetFrameSizeOOP(std::string_view size_text) {
  const auto paren = size_text.find('(');
  if (paren != std::string_view::npos) size_text = size_text.substr(0, paren);
  std::string out;
  for (char c : size_text)
    if (c != ' ') out += c;
  return out;
}

// Case does not matter, and names not listed pass through in lower case. The two extra names are
// translated just for SetCodecOOP, which passes true.
std::string VideoCodecEngineName(std::string_view display_name, bool shared_builder) {
  const std::string name = Lowercase(display_name);
  if (name == "mpeg4") return "mpeg4";
  if (name == "h264") return "libx264";
  if (name == "xvid") return "libxvid";
  if (shared_builder && name == "wmv2x") return "wmv2";
  if (shared_builder && name == "mpeg4_qt") return "mpeg4";
  return name;
}

std::string AudioCodecEngineName(std::string_view display_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kNames = {{
      {"aac", "libfaac"},
      {"ac3", "ac3"},
      {"flac", "flac"},
      {"asf", "mp3"},
      {"mp3", "libmp3lame"},
      {"m4a", "mpeg4aac"},
      {"mpeg4aac", "libfaac"},
      {"ra", "ac3"},
      {"wma7x", "wmav2"},
      {"wav", "pcm_s16le"},
      {"mpeg4aac_qt", "libfaac"},
      {"amr_nb", "libamr_nb"},
  }};
  const std::string name = Lowercase(display_name);
  // The table is applied once, not repeatedly: "m4a" gives "mpeg4aac" and is not taken on to
  // "libfaac".
  for (const auto& [from, to] : kNames)
    if (name == from) return std::string(to);
  return name;
}

void SetCodecOOP(const SettingsCombos& combos, std::string_view current_output_type, TOutputOptions& options) {
  // An empty text yields "000" and so a bit rate of 0, which lets outputs without video settings
  // through. Audio has no such way out when its text lacks "Kbps".
  const std::string video_bitrate = NumberPart(combos.ComboVideoBitrate.Text()) + "000";
  const std::string audio_text = combos.ComboAudioBitrate.Text();
  // "128 Kbps" becomes "128000", but "4750 bps" is already in bits and stays "4750".
  const std::string audio_bitrate = NumberPart(audio_text) + (Contains(audio_text, "Kbps") ? "000" : "");
  const std::string sample_rate = NumberPart(combos.ComboSamplingRate.Text());
  const std::string size_text = combos.ComboVideoSize.Text();

  options.VideoCodec = VideoCodecEngineName(combos.ComboVideoCodec.Text(), true);
  options.AudioCodec = AudioCodecEngineName(combos.ComboAudioCodec.Text());
  // For the original size, as for the original aspect below, the field keeps what the caller had
  // in it.
  if (size_text != "Original Video Size") options.FrameSize = GetFrameSizeOOP(size_text);
  const std::string aspect = combos.ComboAspectRatio.Text();
  if (aspect != "Original") options.AspectRatio = aspect;
  options.AudioChannels = combos.ComboAudioChannels.Text() == "Stereo" ? 2 : 1;
  // Comes after the channel choice in order to override it. The comparison is case-sensitive,
  // unlike the audio-only check below, so the type must arrive in capitals as in the catalogue.
  if (current_output_type == "3GP" || current_output_type == "3G2") options.AudioChannels = 1;

  static constexpr std::array<std::string_view, 11> kAudioOnlyTypes = {"aac", "ac3", "au",  "mp2", "mp3", "wav",
                                                                       "wma", "ra",  "m4a", "asf", "amr"};
  // DisableVideo is only ever switched on here; for other types it keeps its earlier value.
  const std::string type = Lowercase(current_output_type);
  for (const auto audio_only : kAudioOnlyTypes)
    if (type == audio_only) options.DisableVideo = true;

  options.VideoBitrate = TextToInteger(video_bitrate);
  options.AudioBitrate = TextToInteger(audio_bitrate);
  options.AudioSampleRate = TextToInteger(sample_rate);
}

namespace {

// FillAppleOptions and FillMobileOptions differ only in the audio side.
void FillDeviceOptions(const SettingsCombos& combos, TOutputOptions& options, bool audio_in_kbps,
                       std::string_view audio_codec) {
  const std::string video_bitrate = NumberPart(combos.ComboVideoBitrate.Text()) + "000";
  const std::string audio_bitrate = NumberPart(combos.ComboAudioBitrate.Text()) + (audio_in_kbps ? "000" : "");
  const std::string sample_rate = NumberPart(combos.ComboSamplingRate.Text());
  const std::string size_text = combos.ComboVideoSize.Text();

  // Passing false leaves "wmv2x" and "mpeg4_qt" untranslated.
  options.VideoCodec = VideoCodecEngineName(combos.ComboVideoCodec.Text(), false);
  options.AudioCodec = std::string(audio_codec);
  // Written in every case, without the exception SetCodecOOP makes for the original size.
  options.FrameSize = GetFrameSizeOOP(size_text);
  options.VideoBitrate = TextToInteger(video_bitrate);
  options.AudioBitrate = TextToInteger(audio_bitrate);
  options.AudioSampleRate = TextToInteger(sample_rate);
}

}  // namespace

void FillAppleOptions(const SettingsCombos& combos, std::string_view, TOutputOptions& options) {
  // Audio rates are in Kbps here, so "96 Kbps" becomes 96000.
  FillDeviceOptions(combos, options, true, "libfaac");
}

void FillMobileOptions(const SettingsCombos& combos, std::string_view, TOutputOptions& options) {
  // Audio rates are plain bits per second here, so "7400 bps" stays 7400.
  FillDeviceOptions(combos, options, false, "libamr_nb");
  options.AudioChannels = 1;
}

bool RunJobBuilder(const TheAVCodec& entry, const SettingsCombos& combos, std::string_view current_output_type,
                   TOutputOptions& options) {
  const ProfileSettings* profile = ProfileSettingsOf(entry);
  // The options are untouched when this returns false.
  if (!profile) return false;
  JobBuilderOf(profile->profile.module)(combos, current_output_type, options);
  return true;
}

// A separator or unknown text in the format list finds no entry, and the options stay as they were
// without any error. A ConversionError from the builder is passed on to the caller.
void BuildJobOutputOptions(const ProfileState& state, TOutputOptions& options) {
  if (const auto* entry = FindCatalogueEntry(state.ComboOutputFormat.Text()))
    RunJobBuilder(*entry, state.Combos, state.CurrentOutputType, options);
}

}  // namespace tessivane::profiles
