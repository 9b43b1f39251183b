// The option table: one row per option name (OptionRows.h: its value kind and the setting, setter
// or handler it writes), compared in order, exact and case-sensitive; the first match handles the
// option and an unknown name goes to the libraries' own option system (SetGenericOption,
// GenericOptions.cpp). Then the setters and handlers of the rows that do more than store a value.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <type_traits>
#include <variant>

#include "engine/CustomFFmpeg.h"
#include "probe/StreamFacts.h"
#include "engine/EngineText.h"
#include "engine/HookModules.h"

namespace tessivane {

// ---- value conversions

namespace {

// Integer text as the runtime's string-to-integer conversion reads it: optional sign, decimal, or
// hexadecimal with a "0x"/"0X"/"$" prefix; the whole text must be the number.
bool ParseIntegerText(const std::string& text, int64_t lo, int64_t hi, int64_t& out) {
  // Only blanks and tabs in front are skipped. One behind the number makes the text invalid, so
  // callers that accept padded text trim it first, as IntegerOrZero does.
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  // The sign is taken here, ahead of the prefix, so "-$10" and "-0x10" both read as -16.
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  int base = 10;
  if (*p == '$') {
    base = 16;
    ++p;
  } else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  // strtoull would itself skip blanks and take a sign, so the character it starts on must already
  // be a digit. Without this test "+-5" or "- 5" would pass.
  if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
  if (base == 10 && !std::isdigit(static_cast<unsigned char>(*p))) return false;
  // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE from an
  // earlier call would otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long magnitude = std::strtoull(p, &end, base);
  // ERANGE covers magnitudes beyond 64 bits; the end test refuses trailing text such as "12k".
  if (errno == ERANGE || *end != '\0') return false;
  if (negative) {
    // The largest negative magnitude is built from lo + 1 because -lo overflows when lo is
    // INT64_MIN. With lo = INT_MIN this gives 2147483647 + 1 = 2147483648, so "-2147483648" passes
    // and "-2147483649" does not.
    if (magnitude > static_cast<unsigned long long>(-(lo + 1)) + 1ULL) return false;
    // Subtracting 1 before the cast and again after the negation reaches INT64_MIN without
    // overflow: magnitude 2^63 becomes 2^63 - 1, then -(2^63 - 1) - 1. Zero is split off because 0
    // - 1 would wrap.
    out = magnitude == 0 ? 0 : -static_cast<int64_t>(magnitude - 1) - 1;
  } else {
    if (magnitude > static_cast<unsigned long long>(hi)) return false;
    out = static_cast<int64_t>(magnitude);
  }
  return out >= lo && out <= hi;
}

}  // namespace

// Strict reading for option values: anything but a whole number within int raises
// std::invalid_argument with the text as given, and nothing is clamped or cut short.
int ParseIntegerOption(const std::string& text) {
  int64_t value = 0;
  if (!ParseIntegerText(text, INT_MIN, INT_MAX, value))
    throw std::invalid_argument("'" + text + "' is not a valid integer value");
  return static_cast<int>(value);
}

int64_t ParseInt64Option(const std::string& text) {
  int64_t value = 0;
  if (!ParseIntegerText(text, INT64_MIN, INT64_MAX, value))
    throw std::invalid_argument("'" + text + "' is not a valid integer value");
  return value;
}

// Strict reading of a decimal. strtod follows the process's locale, so the decimal sign it accepts
// depends on that setting.
double ParseDecimalOption(const std::string& text) {
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(p, &end);
  // Refused are a text without a number, trailing characters, values out of range ("1e999"), and
  // the words "inf" and "nan", which strtod itself would accept.
  if (end == p || *end != '\0' || errno == ERANGE || !std::isfinite(value))
    throw std::invalid_argument("'" + text + "' is not a valid floating point value");
  return value;
}

// printf into a std::string, in two passes: the first only measures, the second writes. The
// arguments are plain varargs, so strings must be passed as const char* (c_str()), not as
// std::string.
std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // A va_list is used up by one pass, so the measuring call works on a copy and the original stays
  // fresh for the writing call.
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A negative size means a formatting error and yields an empty text.
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  // The size passed on includes the terminator, which lands on the string's own closing null: "%d"
  // with 42 measures 2 and writes 3 bytes.
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

// Cuts blanks and control characters (every byte up to the space) from both ends; a text of
// nothing else becomes empty. The unsigned cast keeps the bytes of UTF-8 letters, which may be
// negative as char, from counting as blanks.
std::string TrimText(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

namespace {

// Integer read with base detection (leading "0x" hexadecimal, leading "0" octal, else decimal);
// `p` is left just behind the number.
int ReadBaseInteger(const char*& p) {
  char* end = nullptr;
  // Nothing here fails: with no digits strtol returns 0 and leaves the pointer where it was, so a
  // missing number reads as 0. Base detection makes "010" 8, and values beyond int are clamped to
  // its limits.
  const long value = std::strtol(p, &end, 0);
  p = end;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Skips the one separator character behind a number, if any.
void SkipSeparator(const char*& p) {
  if (*p) ++p;
}

// Integer at the start of a text, 0 when it is not a number.
int IntegerOrZero(const std::string& text) {
  // The whole trimmed text has to be the number: " 16 " gives 16, but "16x" gives 0 and not 16.
  int64_t value = 0;
  return ParseIntegerText(TrimText(text), INT_MIN, INT_MAX, value) ? static_cast<int>(value) : 0;
}

// Decimal counterpart of IntegerOrZero. A text that is not a number turns into 0, which SetAspect
// then refuses with its own message instead of the conversion error.
double DecimalOrZero(const std::string& text) {
  try {
    return ParseDecimalOption(TrimText(text));
  } catch (const std::invalid_argument&) {
    return 0.0;
  }
}

}  // namespace

// ---- the table

namespace {
using E = TCustomFFmpeg;
using Settings = TEngineSettings;
using S = const std::string&;
constexpr TValueKind kNone = TValueKind::None;
constexpr TValueKind kInt = TValueKind::Integer;
constexpr TValueKind kInt64 = TValueKind::Int64;
constexpr TValueKind kDec = TValueKind::Decimal;
constexpr TValueKind kDuration = TValueKind::Duration;
constexpr TValueKind kDate = TValueKind::Date;
constexpr TValueKind kText = TValueKind::Text;
constexpr bool kKeepOnEmpty = true;
}  // namespace

// Built once, on the first call, and not changed afterwards, so the row pointers handed out by
// FindOptionRow stay valid until the program ends.
const std::vector<TOptionRow>& TCustomFFmpeg::OptionTable() {
  static const std::vector<TOptionRow> table = [] {
    std::vector<TOptionRow> rows;
    // The plus sign turns the lambda into a plain function pointer, the handler type that
    // TOptionTarget holds. The name is passed along so that one handler can serve several rows.
    auto doNothing = +[](E& e, S name, S) { e.LogInfo("Do nothing: option - " + name); };
    for (const char* name : {"L", "h", "version", "formats", "i", "y", "benchmark", "apre", "vpre", "spre"})
      rows.push_back({name, kNone, doNothing});
    // Refused whatever their value; on a command line they take one.
    auto refused = +[](E&, S name, S) -> void { throw FFMpegException("TODO: option - " + name); };
    // Kind Text matters here: OptionTakesNoValue answers false for these names, so a caller that
    // asks it can take the value word along before the refusal is raised.
    for (const char* name : {"threads", "absf", "vbsf", "sbsf"}) rows.push_back({name, kText, refused});
    auto bitRate = +[](E& e, S name, S value) { e.SetBitRate(name, value); };

    // Fields are name, kind, target, KeepOnEmpty, ByName. The kind must fill the member of
    // TOptionValue that the target reads: a float setting under kInt would compile but get
    // Decimal's default of 0. The table entries of MaxFrames go through a function because a
    // member pointer cannot name one array element.
    const std::vector<TOptionRow> named = {
        // files, maps and times
        {"f", kText, &E::SetFormat},
        {"map", kText, &E::AddStreamMap},
        {"map_meta_data", kText, &E::AddMetaDataMap},
        {"carry_metadata", kNone, &Settings::carry_metadata},
        {"date_from_file", kNone, &Settings::date_from_file},
        {"strip_metadata", kNone, &Settings::strip_metadata},
        {"copy_compatible", kNone, &Settings::copy_compatible},
        {"loudness", kDec, &E::SetLoudness},
        {"true_peak", kDec, &E::SetTruePeak},
        {"audio_tracks", kText, &E::SetAudioTracks},
        {"subtitles", kText, &E::SetSubtitleChoice},
        {"subtitle_file", kText, &E::AddSubtitleFile},
        {"burn_subtitles", kInt, &Settings::burn_subtitles},
        {"burn_subtitles_file", kText, &Settings::burn_subtitles_file},
        {"burn_forced_only", kInt, &Settings::burn_forced_only},
        {"t", kDuration, &E::SetRecordingTimeUs},
        {"fs", kInt64, &Settings::fs},
        {"ss", kDuration, &Settings::ss},
        {"itsoffset", kDuration, &Settings::itsoffset},
        {"itsscale", kText, &E::SetItsScale},
        {"title", kText, &Settings::title, kKeepOnEmpty},
        {"timestamp", kDate, &Settings::timestamp},
        {"author", kText, &Settings::author, kKeepOnEmpty},
        {"copyright", kText, &Settings::copyright, kKeepOnEmpty},
        {"comment", kText, &Settings::comment, kKeepOnEmpty},
        {"genre", kText, &Settings::genre, kKeepOnEmpty},
        {"album", kText, &Settings::album, kKeepOnEmpty},
        {"dframes", kInt, +[](Settings& s) -> int& { return s.MaxFrames[kFramesData]; }},
        {"dump", kNone, &Settings::dump},
        {"hex", kNone, &Settings::hex},
        {"re", kNone, &Settings::re},
        {"loop_input", kNone, &Settings::loop_input},
        {"loop_output", kInt, &Settings::loop_output},
        {"pipeline", kInt, &Settings::pipeline},
        {"v", kInt, &E::SetVerbosity},
        {"target", kText, &E::SetTarget},
        {"vsync", kInt, &Settings::vsync},
        {"async", kInt, &Settings::async},
        {"adrift_threshold", kDec, &Settings::adrift_threshold},
        {"vglobal", kInt, &Settings::vglobal},
        {"copyts", kNone, &Settings::copyts},
        {"shortest", kNone, &Settings::shortest},
        {"dts_delta_threshold", kDec, &Settings::dts_delta_threshold},
        {"programid", kInt, &Settings::programid},
        // video
        {"b", kText, bitRate},
        {"vb", kText, bitRate},
        {"vframes", kInt, +[](Settings& s) -> int& { return s.MaxFrames[kFramesVideo]; }},
        {"r", kText, &E::SetFrameRate},
        {"s", kText, &E::SetFrameSize},
        {"aspect", kText, &E::SetAspect},
        {"pix_fmt", kText, &E::SetPixelFormat},
        {"croptop", kInt, &E::SetCropTop},
        {"cropbottom", kInt, &E::SetCropBottom},
        {"cropleft", kInt, &E::SetCropLeft},
        {"cropright", kInt, &E::SetCropRight},
        {"padtop", kInt, &E::SetPadTop},
        {"padbottom", kInt, &E::SetPadBottom},
        {"padleft", kInt, &E::SetPadLeft},
        {"padright", kInt, &E::SetPadRight},
        {"padcolor", kInt, &E::SetPadColor},
        {"intra", kNone, &Settings::intra},
        {"vn", kNone, &Settings::vn},
        {"vdt", kInt, &Settings::vdt},
        {"qscale", kDec, &E::SetQscale},
        {"rc_override", kText, &Settings::rc_override},
        {"vcodec", kText, &E::SetVideoCodec},
        {"me_threshold", kInt, &Settings::me_threshold},
        {"sameq", kNone, &Settings::sameq},
        {"pass", kInt, &E::SetPass},
        {"passlogfile", kText, &Settings::passlogfile},
        {"deinterlace", kNone, &Settings::deinterlace},
        {"psnr", kNone, &Settings::psnr},
        {"vstats", kNone, +[](E& e, S, S) { e.SetVstats(); }},
        {"vstats_file", kText, &Settings::vstats_file},
        {"vhook", kText, &E::AddFrameHook},
        {"intra_matrix", kText, +[](E& e, S, S v) { e.SetMatrix(e.intra_matrix, v); }},
        {"inter_matrix", kText, +[](E& e, S, S v) { e.SetMatrix(e.inter_matrix, v); }},
        {"top", kInt, &Settings::top},
        {"dc", kInt, &Settings::dc},
        {"vtag", kText, &E::SetVideoTag},
        {"newvideo", kNone, +[](E& e, S, S) { e.AddStreamToLastOutput(AVMEDIA_TYPE_VIDEO); }},
        {"qphist", kNone, &Settings::qphist},
        // audio and subtitles
        {"ab", kText, bitRate},
        {"aframes", kInt, +[](Settings& s) -> int& { return s.MaxFrames[kFramesAudio]; }},
        {"aq", kDec, &Settings::aq},
        {"ar", kInt, &E::SetAudioSampleRate},
        {"ac", kInt, &E::SetAudioChannels},
        {"an", kNone, &Settings::an},
        {"acodec", kText, &E::SetAudioCodec},
        {"atag", kText, &E::SetAudioTag},
        {"vol", kInt, &Settings::vol},
        {"newaudio", kNone, +[](E& e, S, S) { e.AddStreamToLastOutput(AVMEDIA_TYPE_AUDIO); }},
        {"alang", kText, &Settings::alang},
        {"sn", kNone, &Settings::sn},
        {"scodec", kText, &E::SetSubtitleCodec},
        {"newsubtitle", kNone, +[](E& e, S, S) { e.AddStreamToLastOutput(AVMEDIA_TYPE_SUBTITLE); }},
        {"slang", kText, &Settings::slang},
        {"vc", kInt, &Settings::vc},
        {"tvstd", kText, &Settings::tvstd},
        {"isync", kNone, &Settings::isync},
        {"muxdelay", kDec, &Settings::muxdelay},
        {"muxpreload", kDec, &Settings::muxpreload},
        // steps of the option records and the target presets only
        {"input format", kText, &E::SetInputFormat, false, false},
        {"output format", kText, &E::SetOutputFormat, false, false},
        {"Year", kInt, &Settings::Year, false, false},
        {"Track", kInt, &Settings::Track, false, false},
    };
    // The loop rows come first, so on a duplicate name they would win over a row of the list
    // above.
    rows.insert(rows.end(), named.begin(), named.end());
    return rows;
  }();
  return table;
}

// Linear search by exact name. With steps set it also finds the rows marked ByName = false, such
// as "Year"; otherwise those are passed over as if they did not exist. Returns null for an unknown
// name.
const TOptionRow* TCustomFFmpeg::FindOptionRow(const std::string& name, bool steps) {
  for (const TOptionRow& row : OptionTable())
    if ((row.ByName || steps) && name == row.Name) return &row;
  return nullptr;
}

// For a caller that splits a command line: true means the next word is not this option's value. An
// unknown name gives false, so options left to the libraries count as taking one.
bool TCustomFFmpeg::OptionTakesNoValue(const std::string& name) {
  const TOptionRow* row = FindOptionRow(name);
  return row && row->Kind == TValueKind::None;
}

namespace {

// Declared ahead because SetOption and SetRowText call it before its definition further down.
TOptionValue ReadValue(TValueKind kind, const std::string& name, const std::string& text);

}  // namespace

// Writes an already read value to whatever the row points at. The branch is picked at compile time
// from the exact pointer type in the variant, so a new kind of target in TOptionTarget needs its
// own branch here, or it falls into the handler call at the end. Ranges are checked by the
// setters; plain settings are stored as they come.
void TCustomFFmpeg::ApplyOptionRow(const TOptionRow& row, const std::string& name, const TOptionValue& value) {
  std::visit(
      [&](auto target) {
        using T = decltype(target);
        if constexpr (std::is_same_v<T, int Settings::*>) {
          this->*target = static_cast<int>(value.Number);
        } else if constexpr (std::is_same_v<T, uint8_t Settings::*>) {
          this->*target = static_cast<uint8_t>(value.Number);
        } else if constexpr (std::is_same_v<T, float Settings::*>) {
          this->*target = static_cast<float>(value.Decimal);
        } else if constexpr (std::is_same_v<T, int64_t Settings::*>) {
          this->*target = value.Number;
        } else if constexpr (std::is_same_v<T, uint64_t Settings::*>) {
          this->*target = static_cast<uint64_t>(value.Number);
        } else if constexpr (std::is_same_v<T, std::string Settings::*>) {
          // With KeepOnEmpty an empty text leaves the earlier value alone; without it, an empty
          // text clears the setting.
          if (!(row.KeepOnEmpty && value.Text.empty())) this->*target = value.Text;
        } else if constexpr (std::is_same_v<T, int& (*)(Settings&)>) {
          // The function returns a reference into this object's settings, so the assignment lands
          // in the table element itself.
          target(*this) = static_cast<int>(value.Number);
        } else if constexpr (std::is_same_v<T, void (E::*)(int)>) {
          (this->*target)(static_cast<int>(value.Number));
        } else if constexpr (std::is_same_v<T, void (E::*)(int64_t)>) {
          (this->*target)(value.Number);
        } else if constexpr (std::is_same_v<T, void (E::*)(double)>) {
          (this->*target)(value.Decimal);
        } else if constexpr (std::is_same_v<T, void (E::*)(const std::string&)>) {
          (this->*target)(value.Text);
        } else {
          // Handlers get the text as given. A value that came through SetRowInteger or
          // SetRowDecimal has no text, so a handler sees an empty string then.
          target(*this, name, value.Text);
        }
      },
      row.Target);
}

// Entry for options given by name and text. The value is read completely before anything is
// written, so a bad text throws and leaves the setting untouched. Names without a row, including
// those marked ByName = false, go on to the libraries' options.
void TCustomFFmpeg::SetOption(const std::string& name, const std::string& value) {
  if (const TOptionRow* row = FindOptionRow(name)) {
    ApplyOptionRow(*row, name, ReadValue(row->Kind, name, value));
    return;
  }
  SetGenericOption(name, value);  // its result is not reported
}

namespace {

// Lookup for names written in the program itself, with the ByName = false rows included. A missing
// row is a programming mistake and not bad user input, hence std::logic_error.
const TOptionRow& RowOrFail(const std::string& name) {
  const TOptionRow* row = TCustomFFmpeg::FindOptionRow(name, true);
  if (!row) throw std::logic_error("no option row '" + name + "'");
  return *row;
}

}  // namespace

// Like SetOption, but an unknown name throws instead of going to the libraries, and the rows kept
// from SetOption are reachable.
void TCustomFFmpeg::SetRowText(const std::string& name, const std::string& text) {
  const TOptionRow& row = RowOrFail(name);
  ApplyOptionRow(row, name, ReadValue(row.Kind, name, text));
}

// Stores a number without the detour through text. The value must already be in the row's unit:
// microseconds for a Duration row, seconds since 1970 for a Date row. Targets of type int narrow
// it, so the caller has to stay within int.
void TCustomFFmpeg::SetRowInteger(const std::string& name, int64_t value) {
  const TOptionRow& row = RowOrFail(name);
  // Text and Decimal targets read the other members of TOptionValue and would silently get an
  // empty text or 0.
  if (row.Kind == TValueKind::Decimal || row.Kind == TValueKind::Text)
    throw std::logic_error("option row '" + name + "' takes no integer");
  TOptionValue typed;
  // For a flag row the number is stored as it is, so 0 clears a flag here, while reading the same
  // row from text can only set it to 1.
  typed.Number = value;
  ApplyOptionRow(row, name, typed);
}

// Skips the checks of ParseDecimalOption, so only a setter with its own range test guards the
// value; a plain float setting takes it as it is.
void TCustomFFmpeg::SetRowDecimal(const std::string& name, double value) {
  const TOptionRow& row = RowOrFail(name);
  if (row.Kind != TValueKind::Decimal) throw std::logic_error("option row '" + name + "' takes no decimal");
  TOptionValue typed;
  typed.Decimal = value;
  ApplyOptionRow(row, name, typed);
}

namespace {

// Turns text into the member of TOptionValue that the kind uses; Text is filled for every kind
// because handlers read it. Bad numbers raise std::invalid_argument and bad times raise
// FFMpegException, so a caller has to expect both.
TOptionValue ReadValue(TValueKind kind, const std::string& name, const std::string& text) {
  TOptionValue value;
  value.Text = text;
  switch (kind) {
    case TValueKind::None:
      // The text is ignored for flags: even "0" sets the flag.
      value.Number = 1;
      break;
    case TValueKind::Integer:
      value.Number = ParseIntegerOption(text);
      break;
    case TValueKind::Int64:
      value.Number = ParseInt64Option(text);
      break;
    case TValueKind::Decimal:
      value.Decimal = ParseDecimalOption(text);
      break;
    case TValueKind::Duration:
    case TValueKind::Date: {
      const bool date = kind == TValueKind::Date;
      int64_t us = 0;
      // The last argument selects the reading: 1 for a duration ("00:01:30" gives 90000000 us), 0
      // for a date, which comes back as microseconds since 1970.
      if (ff::av_parse_time(&us, text.c_str(), date ? 0 : 1) < 0)
        throw FFMpegException(FormatText("Invalid %s specification for %s: %s", date ? "date" : "duration",
                                         name.c_str(), text.c_str()));
      // Dates are kept in whole seconds, rounded to the nearest and not cut: 1600000 us becomes 2.
      // Durations keep their microseconds.
      value.Number = date ? static_cast<int64_t>(std::nearbyint(static_cast<double>(us) / 1000000.0)) : us;
      break;
    }
    case TValueKind::Text:
      break;
  }
  return value;
}

}  // namespace

// ---- handlers

std::string TCustomFFmpeg::CompatFormatName(const std::string& name) {
  // Replaces the old name by the one to look up and records in PgmyuvCompat that it was used,
  // since the returned "image2" no longer shows it.
  if (name == "pgmyuv") {
    PgmyuvCompat = 1;
    LogInfo("pgmyuv format is deprecated, use image2");
    return "image2";
  }
  return name;
}

// Shared by the three format setters; input and output say which sides to look up and write. The
// refusal text is used as a printf format and needs exactly one "%s", which gets the name as the
// caller gave it. An empty name changes nothing.
void TCustomFFmpeg::ChooseFormats(const std::string& name, bool input, bool output, const char* refusal) {
  if (name.empty()) return;
  const std::string format = CompatFormatName(name);
  const AVInputFormat* inputFormat = input ? ff::av_find_input_format(format.c_str()) : nullptr;
  const AVOutputFormat* outputFormat = output ? ff::av_guess_format(format.c_str(), nullptr, nullptr) : nullptr;
  // One match is enough. With both sides asked for, a name known only as an output format passes.
  if (!inputFormat && !outputFormat) throw FFMpegException(FormatText(refusal, name.c_str()));
  // Each requested side is overwritten even when its lookup found nothing, so an earlier choice
  // for that side is reset to null rather than kept.
  if (input) InputFormat = inputFormat;
  if (output) OutputFormat = outputFormat;
}

void TCustomFFmpeg::SetFormat(const std::string& name) {
  ChooseFormats(name, true, true, "Unknown input or output format: %s");
}
void TCustomFFmpeg::SetInputFormat(const std::string& name) {
  ChooseFormats(name, true, false, "Unknown input format: %s");
}
void TCustomFFmpeg::SetOutputFormat(const std::string& name) {
  ChooseFormats(name, false, true, "Unknown output format: %s");
}

namespace {

// Two integers with base detection, one separator character between them ("0:1").
std::pair<int, int> ReadIndexPair(const char*& p) {
  // The first number has to be read in its own statement, because both reads move p. The separator
  // may be any character, and a missing second number reads as 0, so "1" gives the pair 1, 0.
  const int first = ReadBaseInteger(p);
  SkipSeparator(p);
  return {first, ReadBaseInteger(p)};
}

}  // namespace

// Reads "file:stream" with an optional second pair for the stream to synchronise with: "0:1:0:0"
// maps stream 1 of file 0 and syncs it to stream 0 of the same file.
void TCustomFFmpeg::AddStreamMap(const std::string& text) {
  if (StreamMapCount >= kMaxStreamMaps)
    throw FFMpegException(FormatText("Too many stream maps (at most %d)", kMaxStreamMaps));
  const char* p = text.c_str();
  TStreamMap map;
  std::tie(map.FileIndex, map.StreamIndex) = ReadIndexPair(p);
  if (*p) {
    SkipSeparator(p);
    std::tie(map.SyncFileIndex, map.SyncStreamIndex) = ReadIndexPair(p);
  } else {
    // Without a second pair the stream is its own sync reference.
    map.SyncFileIndex = map.FileIndex;
    map.SyncStreamIndex = map.StreamIndex;
  }
  // The map is built aside and the count moves last, so a refused call leaves the list as it was.
  StreamMaps[StreamMapCount++] = map;
}

void TCustomFFmpeg::AddMetaDataMap(const std::string& text) {
  if (MetaDataMapCount >= kMaxMetaDataMaps)
    throw FFMpegException(FormatText("Too many metadata maps (at most %d)", kMaxMetaDataMaps));
  const char* p = text.c_str();
  TMetaDataMap& map = MetaDataMaps[MetaDataMapCount++];
  // The output file comes first in the text: "0:1" names output 0 and input 1.
  std::tie(map.OutputFileIndex, map.InputFileIndex) = ReadIndexPair(p);
}

// Sets the recording time together with ExpectedDuration, so the two stay in step. Zero and
// negative times are ignored and leave the earlier limit in place.
void TCustomFFmpeg::SetRecordingTimeMs(int64_t ms) {
  if (ms <= 0) return;
  t = ms * 1000;
  // ExpectedDuration is an int in milliseconds and is held at INT_MAX, about 24.8 days, while t
  // keeps the full length.
  ExpectedDuration = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Works in whole milliseconds: 1500 us is stored as 1000 us, and anything below 1000 us becomes 0
// and is ignored.
void TCustomFFmpeg::SetRecordingTimeUs(int64_t us) { SetRecordingTimeMs(us / 1000); }

void TCustomFFmpeg::SetQscale(double value) {
  const float q = static_cast<float>(value);
  if (q <= 0.0f || q > 255.0f) throw FFMpegException("qscale must be > 0.0 and <= 255");
  qscale = q;
}

void TCustomFFmpeg::SetPass(int value) {
  if (value != 1 && value != 2) throw FFMpegException("pass number can be only 1 or 2");
  pass = value;
}

void TCustomFFmpeg::SetLoudness(double target) {
  // Written as a negated range test so that NaN, for which every comparison is false, is refused
  // too. SetRowDecimal can pass one in, as it does not go through the text reader. SetTruePeak
  // tests the same way.
  if (!(target >= -70.0 && target <= -5.0)) throw FFMpegException("loudness must be from -70 to -5 LUFS");
  loudness = target;
}

void TCustomFFmpeg::SetAudioTracks(const std::string& rule) {
  // The checker returns a description of what is wrong, empty when the rule is fine; the setting
  // changes only in that case.
  if (const std::string problem = AudioTrackRuleProblem(rule); !problem.empty())
    throw FFMpegException("audio_tracks: " + problem);
  audio_tracks = rule;
}

void TCustomFFmpeg::SetSubtitleChoice(const std::string& choice) {
  if (choice != "copy" && choice != "none") throw FFMpegException("subtitles must be copy or none");
  subtitles = choice;
  // Choosing "none" also raises the sn flag, the same one the "sn" option sets.
  if (choice == "none") sn = 1;
}

void TCustomFFmpeg::AddSubtitleFile(const std::string& path) {
  // The file is one more input: the subtitle copy takes its streams like those of the source.
  if (Files.InputFileCount < 1) throw FFMpegException("subtitle_file needs the source opened first");
  // OpenInputFile reports failure by its result, with the reason in LastErrorText; it is turned
  // into an exception here like the other option errors.
  if (!OpenInputFile(path)) throw FFMpegException(LastErrorText);
  // A text file has no tags: its name gives the language ("film.de.srt").
  AVFormatContext* file = Files.InputFiles[Files.InputFileCount - 1].get();
  // Only streams without a language tag get the one from the file name, so a tag in the file
  // itself wins.
  if (const std::string language = SubtitleFileLanguage(path); !language.empty() && file)
    for (unsigned s = 0; s < file->nb_streams; ++s)
      if (!ff::av_dict_get(file->streams[s]->metadata, "language", nullptr, 0))
        ff::av_dict_set(&file->streams[s]->metadata, "language", language.c_str(), 0);
}

void TCustomFFmpeg::SetTruePeak(double ceiling) {
  if (!(ceiling >= -9.0 && ceiling <= 0.0)) throw FFMpegException("true_peak must be from -9 to 0 dBTP");
  true_peak = ceiling;
}

// Reads "stream:scale", for example "1:0.5". The index is checked before it is used to address the
// table.
void TCustomFFmpeg::SetItsScale(const std::string& text) {
  const char* p = text.c_str();
  const int index = ReadBaseInteger(p);
  SkipSeparator(p);
  const double scale = std::strtod(p, nullptr);
  if (index >= kMaxStreams) throw FFMpegException(FormatText("stream index over MAX_STREAMS(%d)", kMaxStreams));
  if (index < 0) throw FFMpegException(FormatText("Invalid stream index %d", index));
  if (Files.InputFileCount >= kMaxInputFiles)
    throw FFMpegException(FormatText("Too many input files (at most %d)", kMaxInputFiles));
  // The number of inputs opened so far is the index of the next one, so the scale applies to the
  // file opened after this call: with none open, "1:0.5" sets stream 1 of input 0.
  InputTsScales[Files.InputFileCount][index] = scale;
}

// The level is stored in any case, but handed to the libraries only once they are loaded, since
// the ff:: function cannot be called before that.
void TCustomFFmpeg::SetVerbosity(int verbosity) {
  v = verbosity;
  if (medialib::LibrariesLoaded()) ff::av_log_set_level(LibraryLevelFromVerbosity(verbosity));
  LibraryLogLevel() = verbosity;
}

// Serves "b", "vb" and "ab". The value itself is handled by the libraries' option system; what
// follows only warns, and only when a log is connected to show it.
void TCustomFFmpeg::SetBitRate(const std::string& name, const std::string& value) {
  if (!SetGenericOption(name, value) || !LogConnected()) return;
  // The first letter decides the context: "ab" looks at audio, "b" and "vb" at video. A value such
  // as 128, meant as kbits/s, falls under the 1000 limit and gives the warning.
  const AVCodecContext* ctx = Contexts.CodecOptionContexts[name[0] == 'a' ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO].get();
  if (ctx && ctx->bit_rate < 1000)
    LogInfo("WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
}

// Parsed into a local first, so a refused text leaves the earlier rate in place.
void TCustomFFmpeg::SetFrameRate(const std::string& text) {
  AVRational rate{0, 0};
  if (ff::av_parse_video_rate(&rate, text.c_str()) < 0) throw FFMpegException("Incorrect frame rate");
  r = rate;
}

void TCustomFFmpeg::SetFrameSize(const std::string& text) {
  int width = 0;
  int height = 0;
  if (ff::av_parse_video_size(&width, &height, text.c_str()) < 0) throw FFMpegException("Incorrect frame size");
  // The size is kept even when the evenness check below refuses it.
  FrameWidth = width;
  FrameHeight = height;
  FrameSizeAsked = true;
  if ((width % 2) != 0 || (height % 2) != 0) throw FFMpegException("Frame size must be a multiple of 2");
}

// Accepts "16:9" (1.7778) or a plain decimal. Unreadable numbers and a zero height both end as 0,
// so a single test further down refuses them all.
void TCustomFFmpeg::SetAspect(const std::string& text) {
  double ratio = 0.0;
  const size_t colon = text.find(':');
  if (colon != std::string::npos) {
    const int width = IntegerOrZero(text.substr(0, colon));
    const int height = IntegerOrZero(text.substr(colon + 1));
    ratio = height > 0 ? static_cast<double>(width) / height : 0.0;
  } else {
    ratio = DecimalOrZero(text);
  }
  if (ratio == 0.0) throw FFMpegException("Incorrect aspect ratio specification.");
  aspect = static_cast<float>(ratio);
}

// The name "list" is a request and not a format: it prints the known formats to the log and leaves
// the setting alone.
void TCustomFFmpeg::SetPixelFormat(const std::string& text) {
  if (text != "list") {
    pix_fmt = ff::av_get_pix_fmt(text.c_str());
    SourcePixFmt = -1;  // a format the job names is its own, even when it is the source's
    return;
  }
  if (!LogConnected()) return;
  // Starting at -1 is deliberate: for a negative format the library returns the column headings,
  // which become the first line of the list.
  for (int format = -1; format <= 39; ++format) {
    char line[128] = {};
    ff::av_get_pix_fmt_string(line, sizeof(line), static_cast<AVPixelFormat>(format));
    LogInfo(TrimText(line));
  }
}

namespace {
// The values index kSideNames as well as the pointer arrays in SetCrop and SetPad, so all of them
// must keep this order.
enum { kTop, kBottom, kLeft, kRight };
const char* const kSideNames[] = {"Top", "Bottom", "Left", "Right"};
}  // namespace

// A crop shrinks the stored frame size at once, so later crops are measured against what is left:
// at height 480, a top crop of 100 leaves 380 and the bottom crop must stay below that. Negative
// values are ignored.
void TCustomFFmpeg::SetCrop(int which, int value) {
  if (value < 0) return;
  if (value % 2 != 0) throw FFMpegException(FormatText("%s crop size must be a multiple of 2", kSideNames[which]));
  const bool vertical = which == kTop || which == kBottom;
  int& frameSide = vertical ? FrameHeight : FrameWidth;
  // At least one line or column must remain. The frame size has to be known before cropping,
  // because with a side of 0 even a crop of 0 is refused here.
  if (value >= frameSide)
    throw FFMpegException(
        std::string(vertical ? "Vertical" : "Horizontal") +
        " crop dimensions are outside the range of the original image.\nRemember to crop first and scale second.");
  int* const crops[] = {&croptop, &cropbottom, &cropleft, &cropright};
  *crops[which] = value;
  frameSide -= value;
}

void TCustomFFmpeg::SetCropTop(int value) { SetCrop(kTop, value); }
void TCustomFFmpeg::SetCropBottom(int value) { SetCrop(kBottom, value); }
void TCustomFFmpeg::SetCropLeft(int value) { SetCrop(kLeft, value); }
void TCustomFFmpeg::SetCropRight(int value) { SetCrop(kRight, value); }

// Same rules for sign and evenness as SetCrop, but no upper limit, and the stored frame size is
// not changed.
void TCustomFFmpeg::SetPad(int which, int value) {
  if (value < 0) return;
  if (value % 2 != 0) throw FFMpegException(FormatText("%s pad size must be a multiple of 2", kSideNames[which]));
  int* const pads[] = {&padtop, &padbottom, &padleft, &padright};
  *pads[which] = value;
}

void TCustomFFmpeg::SetPadTop(int value) { SetPad(kTop, value); }
void TCustomFFmpeg::SetPadBottom(int value) { SetPad(kBottom, value); }
void TCustomFFmpeg::SetPadLeft(int value) { SetPad(kLeft, value); }
void TCustomFFmpeg::SetPadRight(int value) { SetPad(kRight, value); }

// Takes the colour with red in the lowest byte, so 0x0000FF is red and 0xFF0000 is blue, and
// stores it as full-range Y, U, V in padcolor.
void TCustomFFmpeg::SetPadColor(int rgb) {
  const int32_t red = rgb & 0xFF;
  const int32_t green = (rgb >> 8) & 0xFF;
  const int32_t blue = (rgb >> 16) & 0xFF;
  // Fixed-point BT.601 factors (f * 1024 rounded): 0.299, 0.587, 0.114, 0.16874, 0.33126, 0.5,
  // 0.41869, 0.08131.
  constexpr int32_t kYR = 307, kYG = 602, kYB = 117;
  constexpr int32_t kUR = 173, kUG = 340, kHalf = 512;
  constexpr int32_t kVG = 429, kVB = 84;
  // Adding 512, half of 1024, rounds the shift to the nearest value. White gives (1026 * 255 +
  // 512) >> 10 = 255, so the luma stays within a byte.
  padcolor[0] = (kYR * red + kYG * green + kYB * blue + 512) >> 10;
  // The extra -1 keeps the strongest colour within a byte: pure blue gives (512 * 255 + 511) >> 10
  // = 127, plus 128 is 255, where a full 512 would give 256. Greys come out at 128.
  padcolor[1] = ((-kUR * red - kUG * green + kHalf * blue + 512 - 1) >> 10) + 128;
  padcolor[2] = ((kHalf * red - kVG * green - kVB * blue + 512 - 1) >> 10) + 128;
  // The colour is also kept as given, cut to its 24 colour bits.
  PadRgb = rgb & 0xFFFFFF;
}

// Reads 64 comma-separated coefficients into a local table and assigns it at the end, so a text
// with too few leaves the earlier matrix untouched.
void TCustomFFmpeg::SetMatrix(std::optional<std::array<uint16_t, 64>>& matrix, const std::string& text) {
  std::array<uint16_t, 64> table{};
  const char* p = text.c_str();
  for (int i = 0; i < 64; ++i) {
    table[i] = static_cast<uint16_t>(std::atoi(p));
    if (i != 63) {
      p = std::strchr(p, ',');
      // The number reported is the zero-based index of the last coefficient that was read: "8,16"
      // fails at coeff 1.
      if (!p) throw FFMpegException(FormatText("Syntax error in matrix \"%s\" at coeff %d", text.c_str(), i));
      ++p;
    }
  }
  matrix = table;
}

namespace {
// Shared by the video, audio and subtitle codec options. An empty name changes nothing; "copy"
// raises the stream copy flag and leaves the codec name empty, since no encoder is named then.
void SetCodecChoice(const std::string& name, std::string& codecName, int& streamCopy) {
  if (name.empty()) return;
  codecName.clear();
  if (name == "copy")
    streamCopy = 1;
  else
    codecName = name;
}

// Packs four characters with the first in the lowest byte, the order FFmpeg uses for codec tags:
// "avc1" becomes 0x31637661. The step through uint8_t stops characters above 127 from spreading
// their sign bit over the other bytes.
uint32_t FourCC(const std::string& tag, const char* message) {
  if (tag.size() != 4) throw FFMpegException(message);
  return static_cast<uint32_t>(static_cast<uint8_t>(tag[0])) |
         (static_cast<uint32_t>(static_cast<uint8_t>(tag[1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(tag[2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(tag[3])) << 24);
}
}  // namespace

void TCustomFFmpeg::SetVideoCodec(const std::string& name) { SetCodecChoice(name, VideoCodecName, VideoStreamCopy); }
void TCustomFFmpeg::SetAudioCodec(const std::string& name) { SetCodecChoice(name, AudioCodecName, AudioStreamCopy); }
void TCustomFFmpeg::SetSubtitleCodec(const std::string& name) {
  SetCodecChoice(name, SubtitleCodecName, SubtitleStreamCopy);
}

void TCustomFFmpeg::SetVideoTag(const std::string& tag) { vtag = FourCC(tag, "video tag parameter must be 4 chars"); }
void TCustomFFmpeg::SetAudioTag(const std::string& tag) { atag = FourCC(tag, "audio tag parameter must be 4 chars"); }

// Zero and negative counts are ignored. The flag records that the count was asked for, which the
// number in ac alone cannot tell. SetAudioSampleRate works the same way.
void TCustomFFmpeg::SetAudioChannels(int channels) {
  if (channels > 0) ac = channels;
  if (channels > 0) AudioChannelsAsked = true;
}

void TCustomFFmpeg::SetAudioSampleRate(int rate) {
  if (rate > 0) ar = rate;
  if (rate > 0) AudioRateAsked = true;
}

// Names the statistics file after the local time of day, for example "vstats_142530.log". Two
// calls within the same second give the same name.
void TCustomFFmpeg::SetVstats() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char clock[16];
  std::strftime(clock, sizeof(clock), "%H%M%S", &local);
  // In the current directory: the program's own folder is not writable once it is installed.
  vstats_file = FormatText("vstats_%s.log", clock);
}

void TCustomFFmpeg::AddFrameHook(const std::string& value) {
  // The module file and its words: separated by "|" when the text has one, else by blanks.
  const char separator = value.find('|') != std::string::npos ? '|' : ' ';
  std::vector<std::string> words;
  size_t pos = 0;
  // Runs of separators are skipped, so no empty word is stored. With "|" as separator blanks stay
  // inside the words: "a.so|x y||z" gives "a.so", "x y" and "z". Words beyond the 254th are
  // dropped.
  while (pos < value.size() && words.size() < 254) {
    while (pos < value.size() && value[pos] == separator) ++pos;
    if (pos >= value.size()) break;
    const size_t end = value.find(separator, pos);
    words.push_back(value.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    pos = end == std::string::npos ? value.size() : end;
  }
  // The words are tested for being empty before the module is added, and UsingVhook is set only
  // after that has succeeded.
  if (words.empty() || !AddFrameHookModule(FrameHooks, words))
    throw FFMpegException("Failed to add video hook function: " + value);
  UsingVhook = 1;
}

// Adds a stream to the output opened last, so the option depends on its place in the order of
// calls and needs an output first. Every kind other than video and audio is treated as a subtitle.
void TCustomFFmpeg::AddStreamToLastOutput(AVMediaType kind) {
  if (Files.OutputFileCount <= 0) throw FFMpegException("At least one output file must be specified");
  const int index = Files.OutputFileCount - 1;
  AVFormatContext* oc = Files.OutputFiles[index].get();
  if (kind == AVMEDIA_TYPE_VIDEO)
    NewVideoStream(oc, index);
  else if (kind == AVMEDIA_TYPE_AUDIO)
    NewAudioStream(oc, index);
  else
    NewSubtitleStream(oc, index);
}

// Splits an optional norm prefix from the target's name: "pal-dvd" gives norm "pal" and type
// "dvd", while plain "dvd" keeps the norm "auto". The prefixes are case-sensitive.
void TCustomFFmpeg::SetTarget(const std::string& value) {
  const std::string text = TrimText(value);
  std::string norm = "auto";
  std::string type = text;
  for (const char* prefix : {"pal-", "ntsc-", "film-"}) {
    const size_t length = std::strlen(prefix);
    if (text.compare(0, length, prefix) == 0) {
      // The norm is taken without the prefix's closing dash.
      norm.assign(prefix, length - 1);
      type = text.substr(length);
      break;
    }
  }
  ApplyTarget(type, norm, "ntsc");
}

}  // namespace tessivane
