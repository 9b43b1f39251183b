// The option table: one row per option name (value kind and handler), compared in order, exact
// and case-sensitive; the first match handles the option and an unknown name goes to the
// libraries' own option system (SetGenericOption, GenericOptions.cpp).
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/CustomFFmpeg.h"
#include "engine/EngineText.h"
#include "engine/HookModules.h"

namespace tessivane {

// ---- value conversions

namespace {

// Integer text as the runtime's string-to-integer conversion reads it: optional sign, decimal, or
// hexadecimal with a "0x"/"0X"/"$" prefix; the whole text must be the number.
bool ParseIntegerText(const std::string& text, int64_t lo, int64_t hi, int64_t& out) {
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  int base = 10;
  if (*p == '$') {
    base = 16;
    ++p;
  } else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
  if (base == 10 && !std::isdigit(static_cast<unsigned char>(*p))) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long magnitude = std::strtoull(p, &end, base);
  if (errno == ERANGE || *end != '\0') return false;
  if (negative) {
    if (magnitude > static_cast<unsigned long long>(-(lo + 1)) + 1ULL) return false;
    out = magnitude == 0 ? 0 : -static_cast<int64_t>(magnitude - 1) - 1;
  } else {
    if (magnitude > static_cast<unsigned long long>(hi)) return false;
    out = static_cast<int64_t>(magnitude);
  }
  return out >= lo && out <= hi;
}

}  // namespace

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

double ParseDecimalOption(const std::string& text) {
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(p, &end);
  if (end == p || *end != '\0' || errno == ERANGE || !std::isfinite(value))
    throw std::invalid_argument("'" + text + "' is not a valid floating point value");
  return value;
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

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
  int64_t value = 0;
  return ParseIntegerText(TrimText(text), INT_MIN, INT_MAX, value) ? static_cast<int>(value) : 0;
}

double DecimalOrZero(const std::string& text) {
  try {
    return ParseDecimalOption(TrimText(text));
  } catch (const std::invalid_argument&) {
    return 0.0;
  }
}

std::string ProgramFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return "./";
  std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
}

}  // namespace

// ---- the table

enum class ValueKind { None, Integer, Int64, Decimal, Time, Text };

struct TCustomFFmpeg::OptionRow {
  const char* Name;
  ValueKind Kind;
  void (*Handler)(TCustomFFmpeg& e, const std::string& name, const std::string& value);
};

namespace {
using E = TCustomFFmpeg;
using S = const std::string&;
constexpr ValueKind kNone = ValueKind::None;
constexpr ValueKind kInt = ValueKind::Integer;
constexpr ValueKind kInt64 = ValueKind::Int64;
constexpr ValueKind kDec = ValueKind::Decimal;
constexpr ValueKind kTime = ValueKind::Time;
constexpr ValueKind kText = ValueKind::Text;

int Int(S v) { return ParseIntegerOption(v); }
float Dec(S v) { return static_cast<float>(ParseDecimalOption(v)); }
}  // namespace

const std::vector<TCustomFFmpeg::OptionRow>& TCustomFFmpeg::OptionTable() {
  static const std::vector<OptionRow> table = [] {
    std::vector<OptionRow> rows;
    auto doNothing = [](E& e, S name, S) { e.LogInfo("Do nothing: option - " + name); };
    for (const char* name : {"L", "h", "version", "formats", "i", "y", "benchmark", "apre", "vpre", "spre"})
      rows.push_back({name, kNone, doNothing});
    auto refused = [](E&, S name, S) -> void { throw FFMpegException("TODO: option - " + name); };
    for (const char* name : {"threads", "absf", "vbsf", "sbsf"}) rows.push_back({name, kNone, refused});

    const std::vector<OptionRow> named = {
        // files, maps and times
        {"f", kText, [](E& e, S, S v) { e.SetFormat(v); }},
        {"map", kText, [](E& e, S, S v) { e.AddStreamMap(v); }},
        {"map_meta_data", kText, [](E& e, S, S v) { e.AddMetaDataMap(v); }},
        {"carry_metadata", kNone, [](E& e, S, S) { e.carry_metadata = 1; }},
        {"date_from_file", kNone, [](E& e, S, S) { e.date_from_file = 1; }},
        {"strip_metadata", kNone, [](E& e, S, S) { e.strip_metadata = 1; }},
        {"copy_compatible", kNone, [](E& e, S, S) { e.copy_compatible = 1; }},
        {"loudness", kDec,
         [](E& e, S, S v) {
           const double target = ParseDecimalOption(v);
           if (!(target >= -70.0 && target <= -5.0)) throw FFMpegException("loudness must be from -70 to -5 LUFS");
           e.loudness = target;
         }},
        {"true_peak", kDec,
         [](E& e, S, S v) {
           const double ceiling = ParseDecimalOption(v);
           if (!(ceiling >= -9.0 && ceiling <= 0.0)) throw FFMpegException("true_peak must be from -9 to 0 dBTP");
           e.true_peak = ceiling;
         }},
        {"t", kTime, [](E& e, S n, S v) { e.SetTimeOption(n, v); }},
        {"fs", kInt64, [](E& e, S, S v) { e.fs = static_cast<uint64_t>(ParseInt64Option(v)); }},
        {"ss", kTime, [](E& e, S n, S v) { e.SetTimeOption(n, v); }},
        {"itsoffset", kTime, [](E& e, S n, S v) { e.SetTimeOption(n, v); }},
        {"itsscale", kText, [](E& e, S, S v) { e.SetItsScale(v); }},
        {"title", kText,
         [](E& e, S, S v) {
           if (!v.empty()) e.title = v;
         }},
        {"timestamp", kTime, [](E& e, S n, S v) { e.SetTimeOption(n, v); }},
        {"author", kText,
         [](E& e, S, S v) {
           if (!v.empty()) e.author = v;
         }},
        {"copyright", kText,
         [](E& e, S, S v) {
           if (!v.empty()) e.copyright = v;
         }},
        {"comment", kText,
         [](E& e, S, S v) {
           if (!v.empty()) e.comment = v;
         }},
        {"genre", kText,
         [](E& e, S, S v) {
           if (!v.empty()) e.genre = v;
         }},
        {"album", kText,
         [](E& e, S, S v) {
           if (!v.empty()) e.album = v;
         }},
        {"dframes", kInt, [](E& e, S, S v) { e.MaxFrames[kFramesData] = Int(v); }},
        {"dump", kNone, [](E& e, S, S) { e.dump = 1; }},
        {"hex", kNone, [](E& e, S, S) { e.hex = 1; }},
        {"re", kNone, [](E& e, S, S) { e.re = 1; }},
        {"loop_input", kNone, [](E& e, S, S) { e.loop_input = 1; }},
        {"loop_output", kInt, [](E& e, S, S v) { e.loop_output = Int(v); }},
        {"pipeline", kInt, [](E& e, S, S v) { e.pipeline = Int(v) != 0 ? 1 : 0; }},
        {"v", kInt, [](E& e, S, S v) { e.SetVerbosity(Int(v)); }},
        {"target", kText, [](E& e, S, S v) { e.SetTarget(v); }},
        {"vsync", kInt, [](E& e, S, S v) { e.vsync = Int(v); }},
        {"async", kInt, [](E& e, S, S v) { e.async = Int(v); }},
        {"adrift_threshold", kDec, [](E& e, S, S v) { e.adrift_threshold = Dec(v); }},
        {"vglobal", kInt, [](E& e, S, S v) { e.vglobal = Int(v); }},
        {"copyts", kNone, [](E& e, S, S) { e.copyts = 1; }},
        {"shortest", kNone, [](E& e, S, S) { e.shortest = 1; }},
        {"dts_delta_threshold", kDec, [](E& e, S, S v) { e.dts_delta_threshold = Dec(v); }},
        {"programid", kInt, [](E& e, S, S v) { e.programid = Int(v); }},
        // video
        {"b", kText, [](E& e, S n, S v) { e.SetBitRate(n, v); }},
        {"vb", kText, [](E& e, S n, S v) { e.SetBitRate(n, v); }},
        {"vframes", kInt, [](E& e, S, S v) { e.MaxFrames[kFramesVideo] = Int(v); }},
        {"r", kText, [](E& e, S, S v) { e.SetFrameRate(v); }},
        {"s", kText, [](E& e, S, S v) { e.SetFrameSize(v); }},
        {"aspect", kText, [](E& e, S, S v) { e.SetAspect(v); }},
        {"pix_fmt", kText, [](E& e, S, S v) { e.SetPixelFormat(v); }},
        {"croptop", kInt, [](E& e, S, S v) { e.SetCropTop(Int(v)); }},
        {"cropbottom", kInt, [](E& e, S, S v) { e.SetCropBottom(Int(v)); }},
        {"cropleft", kInt, [](E& e, S, S v) { e.SetCropLeft(Int(v)); }},
        {"cropright", kInt, [](E& e, S, S v) { e.SetCropRight(Int(v)); }},
        {"padtop", kInt, [](E& e, S, S v) { e.SetPadTop(Int(v)); }},
        {"padbottom", kInt, [](E& e, S, S v) { e.SetPadBottom(Int(v)); }},
        {"padleft", kInt, [](E& e, S, S v) { e.SetPadLeft(Int(v)); }},
        {"padright", kInt, [](E& e, S, S v) { e.SetPadRight(Int(v)); }},
        {"padcolor", kInt, [](E& e, S, S v) { e.SetPadColor(Int(v)); }},
        {"intra", kNone, [](E& e, S, S) { e.intra = 1; }},
        {"vn", kNone, [](E& e, S, S) { e.vn = 1; }},
        {"vdt", kInt, [](E& e, S, S v) { e.vdt = Int(v); }},
        {"qscale", kDec,
         [](E& e, S, S v) {
           const float q = Dec(v);
           if (q <= 0.0f || q > 255.0f) throw FFMpegException("qscale must be > 0.0 and <= 255");
           e.qscale = q;
         }},
        {"rc_override", kText, [](E& e, S, S v) { e.rc_override = v; }},
        {"vcodec", kText, [](E& e, S, S v) { e.SetVideoCodec(v); }},
        {"me_threshold", kInt, [](E& e, S, S v) { e.me_threshold = Int(v); }},
        {"sameq", kNone, [](E& e, S, S) { e.sameq = 1; }},
        {"pass", kInt,
         [](E& e, S, S v) {
           const int pass = Int(v);
           if (pass != 1 && pass != 2) throw FFMpegException("pass number can be only 1 or 2");
           e.pass = pass;
         }},
        {"passlogfile", kText, [](E& e, S, S v) { e.passlogfile = v; }},
        {"deinterlace", kNone, [](E& e, S, S) { e.deinterlace = 1; }},
        {"psnr", kNone, [](E& e, S, S) { e.psnr = 1; }},
        {"vstats", kNone, [](E& e, S, S) { e.SetVstats(); }},
        {"vstats_file", kText, [](E& e, S, S v) { e.vstats_file = v; }},
        {"vhook", kText, [](E& e, S, S v) { e.AddFrameHook(v); }},
        {"intra_matrix", kText, [](E& e, S, S v) { e.SetMatrix(e.intra_matrix, v); }},
        {"inter_matrix", kText, [](E& e, S, S v) { e.SetMatrix(e.inter_matrix, v); }},
        {"top", kInt, [](E& e, S, S v) { e.top = Int(v); }},
        {"dc", kInt, [](E& e, S, S v) { e.dc = Int(v); }},
        {"vtag", kText, [](E& e, S, S v) { e.SetVideoTag(v); }},
        {"newvideo", kNone, [](E& e, S, S) { e.AddStreamToLastOutput(AVMEDIA_TYPE_VIDEO); }},
        {"qphist", kNone, [](E& e, S, S) { e.qphist = 1; }},
        // audio and subtitles
        {"ab", kText, [](E& e, S n, S v) { e.SetBitRate(n, v); }},
        {"aframes", kInt, [](E& e, S, S v) { e.MaxFrames[kFramesAudio] = Int(v); }},
        {"aq", kDec, [](E& e, S, S v) { e.aq = Dec(v); }},
        {"ar", kInt, [](E& e, S, S v) { e.SetAudioSampleRate(Int(v)); }},
        {"ac", kInt, [](E& e, S, S v) { e.SetAudioChannels(Int(v)); }},
        {"an", kNone, [](E& e, S, S) { e.an = 1; }},
        {"acodec", kText, [](E& e, S, S v) { e.SetAudioCodec(v); }},
        {"atag", kText, [](E& e, S, S v) { e.SetAudioTag(v); }},
        {"vol", kInt, [](E& e, S, S v) { e.vol = Int(v); }},
        {"newaudio", kNone, [](E& e, S, S) { e.AddStreamToLastOutput(AVMEDIA_TYPE_AUDIO); }},
        {"alang", kText, [](E& e, S, S v) { e.alang = v; }},
        {"sn", kNone, [](E& e, S, S) { e.sn = 1; }},
        {"scodec", kText, [](E& e, S, S v) { e.SetSubtitleCodec(v); }},
        {"newsubtitle", kNone, [](E& e, S, S) { e.AddStreamToLastOutput(AVMEDIA_TYPE_SUBTITLE); }},
        {"slang", kText, [](E& e, S, S v) { e.slang = v; }},
        {"vc", kInt, [](E& e, S, S v) { e.vc = Int(v); }},
        {"tvstd", kText, [](E& e, S, S v) { e.tvstd = v; }},
        {"isync", kNone, [](E& e, S, S) { e.isync = 1; }},
        {"muxdelay", kDec, [](E& e, S, S v) { e.muxdelay = Dec(v); }},
        {"muxpreload", kDec, [](E& e, S, S v) { e.muxpreload = Dec(v); }},
    };
    rows.insert(rows.end(), named.begin(), named.end());
    return rows;
  }();
  return table;
}

void TCustomFFmpeg::SetOption(const std::string& name, const std::string& value) {
  for (const OptionRow& row : OptionTable()) {
    if (name == row.Name) {
      row.Handler(*this, name, value);
      return;
    }
  }
  SetGenericOption(name, value);  // its result is not reported
}

// ---- handlers

std::string TCustomFFmpeg::CompatFormatName(const std::string& name) {
  if (name == "pgmyuv") {
    PgmyuvCompat = 1;
    LogInfo("pgmyuv format is deprecated, use image2");
    return "image2";
  }
  return name;
}

void TCustomFFmpeg::SetFormat(const std::string& name) {
  if (name.empty()) return;
  const std::string format = CompatFormatName(name);
  const AVInputFormat* input = ff::av_find_input_format(format.c_str());
  const AVOutputFormat* output = ff::av_guess_format(format.c_str(), nullptr, nullptr);
  if (!input && !output) throw FFMpegException(FormatText("Unknown input or output format: %s", name.c_str()));
  InputFormat = input;
  OutputFormat = output;
}

void TCustomFFmpeg::SetInputFormat(const std::string& name) {
  if (name.empty()) return;
  const std::string format = CompatFormatName(name);
  const AVInputFormat* input = ff::av_find_input_format(format.c_str());
  if (!input) throw FFMpegException(FormatText("Unknown input format: %s", name.c_str()));
  InputFormat = input;
}

void TCustomFFmpeg::SetOutputFormat(const std::string& name) {
  if (name.empty()) return;
  const std::string format = CompatFormatName(name);
  const AVOutputFormat* output = ff::av_guess_format(format.c_str(), nullptr, nullptr);
  if (!output) throw FFMpegException(FormatText("Unknown output format: %s", name.c_str()));
  OutputFormat = output;
}

void TCustomFFmpeg::AddStreamMap(const std::string& text) {
  if (StreamMapCount >= kMaxStreamMaps)
    throw FFMpegException(FormatText("Too many stream maps (at most %d)", kMaxStreamMaps));
  TStreamMap map;
  const char* p = text.c_str();
  map.FileIndex = ReadBaseInteger(p);
  SkipSeparator(p);
  map.StreamIndex = ReadBaseInteger(p);
  if (*p) {
    SkipSeparator(p);
    map.SyncFileIndex = ReadBaseInteger(p);
    SkipSeparator(p);
    map.SyncStreamIndex = ReadBaseInteger(p);
  } else {
    map.SyncFileIndex = map.FileIndex;
    map.SyncStreamIndex = map.StreamIndex;
  }
  StreamMaps[StreamMapCount++] = map;
}

void TCustomFFmpeg::AddMetaDataMap(const std::string& text) {
  if (MetaDataMapCount >= kMaxMetaDataMaps)
    throw FFMpegException(FormatText("Too many metadata maps (at most %d)", kMaxMetaDataMaps));
  TMetaDataMap map;
  const char* p = text.c_str();
  map.OutputFileIndex = ReadBaseInteger(p);
  SkipSeparator(p);
  map.InputFileIndex = ReadBaseInteger(p);
  MetaDataMaps[MetaDataMapCount++] = map;
}

void TCustomFFmpeg::SetTimeOption(const std::string& name, const std::string& value) {
  const bool isDate = name == "timestamp";
  int64_t us = 0;
  if (ff::av_parse_time(&us, value.c_str(), isDate ? 0 : 1) < 0)
    throw FFMpegException(
        FormatText("Invalid %s specification for %s: %s", isDate ? "date" : "duration", name.c_str(), value.c_str()));
  if (name == "t") {
    SetRecordingTimeMs(us / 1000);
  } else if (name == "ss") {
    ss = us;
  } else if (name == "itsoffset") {
    itsoffset = us;
  } else {
    timestamp = static_cast<int64_t>(std::nearbyint(static_cast<double>(us) / 1000000.0));
  }
}

void TCustomFFmpeg::SetRecordingTimeMs(int64_t ms) {
  if (ms <= 0) return;
  t = ms * 1000;
  ExpectedDuration = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void TCustomFFmpeg::SetItsScale(const std::string& text) {
  const char* p = text.c_str();
  const int index = ReadBaseInteger(p);
  SkipSeparator(p);
  const double scale = std::strtod(p, nullptr);
  if (index >= kMaxStreams) throw FFMpegException(FormatText("stream index over MAX_STREAMS(%d)", kMaxStreams));
  if (index < 0) throw FFMpegException(FormatText("Invalid stream index %d", index));
  if (InputFileCount >= kMaxInputFiles)
    throw FFMpegException(FormatText("Too many input files (at most %d)", kMaxInputFiles));
  InputTsScales[InputFileCount][index] = scale;
}

void TCustomFFmpeg::SetVerbosity(int verbosity) {
  v = verbosity;
  if (medialib::LibrariesLoaded()) ff::av_log_set_level(LibraryLevelFromVerbosity(verbosity));
  LibraryLogLevel() = verbosity;
}

void TCustomFFmpeg::SetBitRate(const std::string& name, const std::string& value) {
  if (!SetGenericOption(name, value) || !LogConnected()) return;
  const AVCodecContext* ctx = CodecOptionContexts[name[0] == 'a' ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO].get();
  if (ctx && ctx->bit_rate < 1000)
    LogInfo("WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
}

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
  if ((width % 2) != 0 || (height % 2) != 0) throw FFMpegException("Frame size must be a multiple of 2");
}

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

void TCustomFFmpeg::SetPixelFormat(const std::string& text) {
  if (text != "list") {
    pix_fmt = ff::av_get_pix_fmt(text.c_str());
    return;
  }
  if (!LogConnected()) return;
  for (int format = -1; format <= 39; ++format) {
    char line[128] = {};
    ff::av_get_pix_fmt_string(line, sizeof(line), static_cast<AVPixelFormat>(format));
    LogInfo(TrimText(line));
  }
}

namespace {
enum { kTop, kBottom, kLeft, kRight };
const char* const kSideNames[] = {"Top", "Bottom", "Left", "Right"};
}  // namespace

void TCustomFFmpeg::SetCrop(int which, int value) {
  if (value < 0) return;
  if (value % 2 != 0) throw FFMpegException(FormatText("%s crop size must be a multiple of 2", kSideNames[which]));
  const bool vertical = which == kTop || which == kBottom;
  int& frameSide = vertical ? FrameHeight : FrameWidth;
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

void TCustomFFmpeg::SetPadColor(int rgb) {
  const int32_t red = rgb & 0xFF;
  const int32_t green = (rgb >> 8) & 0xFF;
  const int32_t blue = (rgb >> 16) & 0xFF;
  // Fixed-point BT.601 factors (f * 1024 rounded): 0.299, 0.587, 0.114, 0.16874, 0.33126, 0.5,
  // 0.41869, 0.08131.
  constexpr int32_t kYR = 307, kYG = 602, kYB = 117;
  constexpr int32_t kUR = 173, kUG = 340, kHalf = 512;
  constexpr int32_t kVG = 429, kVB = 84;
  padcolor[0] = (kYR * red + kYG * green + kYB * blue + 512) >> 10;
  padcolor[1] = ((-kUR * red - kUG * green + kHalf * blue + 512 - 1) >> 10) + 128;
  padcolor[2] = ((kHalf * red - kVG * green - kVB * blue + 512 - 1) >> 10) + 128;
}

void TCustomFFmpeg::SetMatrix(std::optional<std::array<uint16_t, 64>>& matrix, const std::string& text) {
  std::array<uint16_t, 64> table{};
  const char* p = text.c_str();
  for (int i = 0; i < 64; ++i) {
    table[i] = static_cast<uint16_t>(std::atoi(p));
    if (i != 63) {
      p = std::strchr(p, ',');
      if (!p) throw FFMpegException(FormatText("Syntax error in matrix \"%s\" at coeff %d", text.c_str(), i));
      ++p;
    }
  }
  matrix = table;
}

namespace {
void SetCodecChoice(const std::string& name, std::string& codecName, int& streamCopy) {
  if (name.empty()) return;
  codecName.clear();
  if (name == "copy")
    streamCopy = 1;
  else
    codecName = name;
}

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

void TCustomFFmpeg::SetAudioChannels(int channels) {
  if (channels > 0) ac = channels;
}

void TCustomFFmpeg::SetAudioSampleRate(int rate) {
  if (rate > 0) ar = rate;
}

void TCustomFFmpeg::SetVstats() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char clock[16];
  std::strftime(clock, sizeof(clock), "%H%M%S", &local);
  vstats_file = FormatText("%svstats_%s.log", ProgramFolder().c_str(), clock);
}

void TCustomFFmpeg::AddFrameHook(const std::string& value) {
  // The module file and its words: separated by "|" when the text has one, else by blanks.
  const char separator = value.find('|') != std::string::npos ? '|' : ' ';
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < value.size() && words.size() < 254) {
    while (pos < value.size() && value[pos] == separator) ++pos;
    if (pos >= value.size()) break;
    const size_t end = value.find(separator, pos);
    words.push_back(value.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    pos = end == std::string::npos ? value.size() : end;
  }
  if (words.empty() || !AddFrameHookModule(FrameHooks, words))
    throw FFMpegException("Failed to add video hook function: " + value);
  UsingVhook = 1;
}

void TCustomFFmpeg::AddStreamToLastOutput(AVMediaType kind) {
  if (OutputFileCount <= 0) throw FFMpegException("At least one output file must be specified");
  const int index = OutputFileCount - 1;
  AVFormatContext* oc = OutputFiles[index].get();
  if (kind == AVMEDIA_TYPE_VIDEO)
    NewVideoStream(oc, index);
  else if (kind == AVMEDIA_TYPE_AUDIO)
    NewAudioStream(oc, index);
  else
    NewSubtitleStream(oc, index);
}

void TCustomFFmpeg::SetTarget(const std::string& value) {
  const std::string text = TrimText(value);
  std::string norm = "auto";
  std::string type = text;
  for (const char* prefix : {"pal-", "ntsc-", "film-"}) {
    const size_t length = std::strlen(prefix);
    if (text.compare(0, length, prefix) == 0) {
      norm.assign(prefix, length - 1);
      type = text.substr(length);
      break;
    }
  }
  ApplyTarget(type, norm, "ntsc");
}

}  // namespace tessivane
