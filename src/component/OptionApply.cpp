// How a task's option records become engine settings: the ExtraOptions text, the fields of the
// input record, the fields of the output record in their fixed order, the target preset and the
// hook ranges. Every field goes through the engine's option row of its name.
#include <cstring>
#include <string>
#include <type_traits>

#include "component/FFmpegTask.h"
#include "engine/HookRanges.h"

namespace tessivane {

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The text of a fixed character field, up to its first zero.
template <size_t N>
std::string FixedText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// An RGB value 0x00BBGGRR for a window-system colour. System colours (high byte set) have no
// meaning outside the original window system and are taken as black.
int ColorToRgb(int color) { return color < 0 || (color & 0xFF000000) != 0 ? 0 : color & 0x00FFFFFF; }

// When a field of the output record is applied.
enum class TWhen {
  Always,
  IfGiven,     // a text that is not empty, a flag that is true
  IfPositive,  // a number > 0
  IfNotNegative,
};

// One field of the output record: the engine's option row it goes through (or the libraries'
// option of that name, for the fields the engine passes on), and when.
struct TRecordField {
  const char* Name;
  TWhen When;
  void (*Apply)(TFFmpeg& task, const TOutputOptions& record, const TRecordField& field);
};

template <typename T>
bool Given(TWhen when, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return when != TWhen::IfGiven || !value.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return when != TWhen::IfGiven || value;
  } else {
    return when == TWhen::Always || (when == TWhen::IfPositive && value > 0) ||
           (when == TWhen::IfNotNegative && value >= 0);
  }
}

// Through the row of the field's name: texts as option text, numbers and flags as typed values.
template <auto Member>
void ThroughRow(TFFmpeg& task, const TOutputOptions& record, const TRecordField& field) {
  const auto& value = record.*Member;
  using T = std::remove_cvref_t<decltype(value)>;
  if constexpr (std::is_array_v<T>) {
    task.SetRowText(field.Name, FixedText(value));  // the header rows keep their text when it is empty
  } else {
    if (!Given(field.When, value)) return;
    if constexpr (std::is_same_v<T, std::string>)
      task.SetRowText(field.Name, value);
    else if constexpr (std::is_floating_point_v<T>)
      task.SetRowDecimal(field.Name, value);
    else
      task.SetRowInteger(field.Name, value);
  }
}

// The libraries' option of the field's name, with the decimal text of the value.
template <auto Member>
void Generic(TFFmpeg& task, const TOutputOptions& record, const TRecordField& field) {
  const int value = record.*Member;
  if (Given(field.When, value)) task.SetGenericOption(field.Name, std::to_string(value));
}

void PadColorRgb(TFFmpeg& task, const TOutputOptions& record, const TRecordField& field) {
  task.SetRowInteger(field.Name, ColorToRgb(record.PadColor));
}

void DurationUs(TFFmpeg& task, const TOutputOptions& record, const TRecordField& field) {
  if (record.Duration > 0) task.SetRowInteger(field.Name, static_cast<int64_t>(record.Duration) * 1000);
}

// 0.0: now; > 0: the field's date-time; < 0: none.
void TimestampSeconds(TFFmpeg& task, const TOutputOptions& record, const TRecordField& field) {
  if (record.Timestamp < 0.0) return;
  const double dateTime = record.Timestamp == 0.0 ? LocalDateTimeNow() : record.Timestamp;
  task.SetRowInteger(field.Name, DateTimeToUnixSeconds(dateTime, CurrentTimeZoneBias()));
}

using O = TOutputOptions;
constexpr TWhen kAlways = TWhen::Always;
constexpr TWhen kGiven = TWhen::IfGiven;
constexpr TWhen kPositive = TWhen::IfPositive;
constexpr TWhen kNotNegative = TWhen::IfNotNegative;

// In the order they are applied: a field applied always overrides the same option given in
// ExtraOptions, a field applied under a condition leaves it when the condition fails.
const TRecordField kOutputFields[] = {
    {"output format", kGiven, ThroughRow<&O::FileFormat>},
    {"packetsize", kPositive, Generic<&O::PacketSize>},
    {"muxrate", kPositive, Generic<&O::MuxRate>},
    {"muxdelay", kPositive, ThroughRow<&O::MuxDelay>},
    {"muxpreload", kPositive, ThroughRow<&O::MuxPreload>},
    {"acodec", kGiven, ThroughRow<&O::AudioCodec>},
    {"an", kGiven, ThroughRow<&O::DisableAudio>},
    {"vol", kNotNegative, ThroughRow<&O::AudioVolume>},
    {"ac", kPositive, ThroughRow<&O::AudioChannels>},
    {"ar", kPositive, ThroughRow<&O::AudioSampleRate>},
    {"ab", kPositive, Generic<&O::AudioBitrate>},
    {"abt", kPositive, Generic<&O::AudioBitrateTolerance>},
    {"alang", kAlways, ThroughRow<&O::AudioLanguage>},
    {"async", kAlways, ThroughRow<&O::AudioSyncMethod>},
    {"atag", kGiven, ThroughRow<&O::AudioTag>},
    {"vcodec", kGiven, ThroughRow<&O::VideoCodec>},
    {"vn", kGiven, ThroughRow<&O::DisableVideo>},
    {"r", kGiven, ThroughRow<&O::FrameRate>},
    {"s", kGiven, ThroughRow<&O::FrameSize>},
    {"aspect", kGiven, ThroughRow<&O::AspectRatio>},
    {"croptop", kNotNegative, ThroughRow<&O::CropTop>},
    {"cropbottom", kNotNegative, ThroughRow<&O::CropBottom>},
    {"cropleft", kNotNegative, ThroughRow<&O::CropLeft>},
    {"cropright", kNotNegative, ThroughRow<&O::CropRight>},
    {"padtop", kNotNegative, ThroughRow<&O::PadTop>},
    {"padbottom", kNotNegative, ThroughRow<&O::PadBottom>},
    {"padleft", kNotNegative, ThroughRow<&O::PadLeft>},
    {"padright", kNotNegative, ThroughRow<&O::PadRight>},
    {"padcolor", kAlways, PadColorRgb},
    {"gop", kPositive, Generic<&O::GopSize>},
    {"vb", kPositive, Generic<&O::VideoBitrate>},
    {"maxrate", kPositive, Generic<&O::VideoMaxRate>},
    {"minrate", kPositive, Generic<&O::VideoMinRate>},
    {"bt", kPositive, Generic<&O::VideoBitrateTolerance>},
    {"bufsize", kPositive, Generic<&O::VideoBufferSize>},
    {"vsync", kAlways, ThroughRow<&O::VideoSyncMethod>},
    {"vtag", kGiven, ThroughRow<&O::VideoTag>},
    {"sn", kGiven, ThroughRow<&O::DisableSubtitle>},
    {"slang", kAlways, ThroughRow<&O::SubtitleLanguage>},
    {"copyts", kAlways, ThroughRow<&O::CopyTimestamp>},
    {"t", kPositive, DurationUs},
    {"timestamp", kAlways, TimestampSeconds},
    {"Year", kPositive, ThroughRow<&O::Year>},
    {"Track", kPositive, ThroughRow<&O::Track>},
    {"title", kAlways, ThroughRow<&O::Title>},
    {"author", kAlways, ThroughRow<&O::Author>},
    {"copyright", kAlways, ThroughRow<&O::Copyright>},
    {"comment", kAlways, ThroughRow<&O::Comment>},
    {"album", kAlways, ThroughRow<&O::Album>},
    {"genre", kAlways, ThroughRow<&O::Genre>},
};

}  // namespace

void TFFmpeg::ParseOptionText(const std::string& text) {
  std::string rest = Trim(text);
  // Line breaks of any kind (CR LF, CR, LF) become LF.
  std::string normalised;
  normalised.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\r') {
      normalised += '\n';
      if (i + 1 < rest.size() && rest[i + 1] == '\n') ++i;
    } else {
      normalised += rest[i];
    }
  }
  size_t pos = 0;
  while (pos < normalised.size()) {
    size_t lf = normalised.find('\n', pos);
    if (lf == std::string::npos) lf = normalised.size();
    const std::string line = normalised.substr(pos, lf - pos);
    pos = lf + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      SetOption(line, std::string());
    } else {
      SetOption(line.substr(0, eq), line.substr(eq + 1));
    }
  }
}

void TFFmpeg::ApplyInputOptions() {
  const TInputOptions& o = InputOptions;
  if (!o.FileFormat.empty()) SetRowText("input format", o.FileFormat);
  const int64_t startUs = static_cast<int64_t>(o.StartTime) * 1000;
  if (startUs > 0) SetRowInteger("ss", startUs);
  if (o.ProgramId >= 0) SetRowInteger("programid", o.ProgramId);
}

void TFFmpeg::ApplyOutputOptions() {
  for (const TRecordField& field : kOutputFields) field.Apply(*this, OutputOptions, field);
}

void TFFmpeg::ApplyTargetOptions() {
  const TOutputOptions& o = OutputOptions;
  static const char* const kTargets[] = {"vcd", "svcd", "dvd"};
  if (o.Target < 1 || o.Target > 3) return;
  const char* norm = o.TargetNorm == 1 ? "pal" : o.TargetNorm == 2 ? "ntsc" : "auto";
  const char* fallback = o.TargetDefaultNorm == 1 ? "pal" : "ntsc";
  ApplyTarget(kTargets[o.Target - 1], norm, fallback);
}

void TFFmpeg::ParseHookRanges(const std::string& text) { SetHookRanges(*this, text); }

}  // namespace tessivane
