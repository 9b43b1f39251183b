/*
 * Opens a media file through the dynamically loaded libraries and copies its container and video
 * stream facts into fixed-size records. Open refuses non-regular files, hands the context to
 * format_context_, has the stream parameters probed under CodecLock and then lets CountStreams
 * fill the counts and first indexes that GetVideoInfo relies on. Close drops the context and
 * recounts, so the counts follow the context. The getters start from the default records, so an
 * early return leaves those defaults in place. The free functions word the errors, prepare file
 * names and read a stream's rotation.
 */
#include "probe/AVProbe.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "medialib/CodecLock.h"
#include "medialib/MediaLib.h"

namespace tessivane {
namespace {

// The probe's log lines: "information" and "error" of the component's log levels.
constexpr int kLogInfo = AV_LOG_INFO;
constexpr int kLogError = AV_LOG_ERROR;

constexpr AVRational kMicroseconds{1, 1000000};

// Expands "%s" to the name and "%%" to a single percent sign, so "img%%03d.jpg" reads
// "img%03d.jpg". The inserted name is not scanned again, so percent signs in a file name come
// through unchanged. A lone "%" at the end is copied, as p[1] is then the terminator.
std::string Fill(const char* pattern, const std::string& name) {
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += name;
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

template <size_t N>
void CopyText(char (&dst)[N], const char* src) {
  // A missing tag leaves the destination as it was, so the caller has to pass a zeroed field, as
  // the default records provide.
  if (!src) return;
  // One byte is kept for the terminator: a four-byte Language field holds "eng" and the zero.
  const size_t n = std::min(std::strlen(src), N - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Saturates instead of wrapping: a bit rate of 3000000000 becomes 2147483647, not a negative
// number.
int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// With no flags the key is matched whole and without regard to case. The text returned belongs to
// the dictionary, so it must be used before the context is closed.
const char* Tag(const AVDictionary* metadata, const char* key) {
  const AVDictionaryEntry* e = ff::av_dict_get(metadata, key, nullptr, 0);
  return e ? e->value : nullptr;
}

// The leading whole number of a tag ("2008-05-01" -> 2008, "3/12" -> 3); 0 when there is none.
int32_t TagNumber(const AVDictionary* metadata, const char* key) {
  const char* v = Tag(metadata, key);
  if (!v) return 0;
  return ClampToInt32(std::strtoll(v, nullptr, 10));
}

}  // namespace

// Every figure unknown (-1); the texts empty.
TAVFormatInfo DefaultFormatInfo() {
  // The braces zero the whole record, which makes every text field an empty string before the
  // unknown figures are set.
  TAVFormatInfo info{};
  info.StartTimeUs = info.DurationUs = info.BitRate = info.RecordingTimestamp = -1;
  info.Year = info.Track = -1;
  return info;
}

TAVVideoInfo DefaultVideoInfo() {
  TAVVideoInfo info{};
  info.StreamStartTime = info.StreamStartTimeUs = info.StreamDuration = info.StreamDurationUs = info.BitRate = -1;
  info.Height = info.Width = info.PixelFormat = info.FrameRateNum = info.FrameRateDen = -1;
  info.DisplayAspect = -1.0f;
  return info;
}

std::string OpenErrorText(const std::string& FileName, int code) {
  const char* pattern = "%s: Error while opening file";
  if (code == AVERROR(ENOENT)) {
    pattern = "%s: no such file or directory";
  } else if (code == AVERROR(EIO)) {
    pattern = "%s: I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted.";
  } else if (code == AVERROR(ENOMEM)) {
    pattern = "%s: memory allocation error occurred";
  } else if (code == AVERROR(EINVAL)) {
    pattern = "%s: Error while parsing header";
  } else if (code == AVERROR(EDOM)) {
    pattern =
        "%s: Incorrect image filename syntax.\r\nUse '%%d' to specify the image number:\r\n  for img1.jpg, img2.jpg, "
        "..., use 'img%%d.jpg';\r\n  for img001.jpg, img002.jpg, ..., use 'img%%03d.jpg'.";
  } else if (code == AVERROR_INVALIDDATA || code == AVERROR(EILSEQ)) {
    pattern = "%s: Unknown format";
  }
  // Codes without a branch of their own keep the general pattern.
  return Fill(pattern, FileName);
}

std::string SystemErrorText(int code) {
  // AVERROR(e) is -e for the system's errno values; the libraries' own codes are tags far below.
  if (code >= 0 || code < -4095) return {};
  char text[256] = {0};
  // strerror_r of GNU gives back its text (maybe not in `text`); an unknown number reads
  // "Unknown error N", which still names the number.
  const char* message = strerror_r(-code, text, sizeof text);
  return message ? std::string(message) : std::string();
}

// For AVERROR(EACCES) and "a.mp4" this gives "a.mp4: Error while opening file: Permission denied".
// AVERROR_INVALIDDATA needs no place in the list below, since SystemErrorText returns nothing for
// the libraries' own tags.
std::string OpenErrorTextWithCause(const std::string& FileName, int code) {
  std::string text = OpenErrorText(FileName, code);
  // These codes have words of their own in OpenErrorText.
  const bool described = code == AVERROR(ENOENT) || code == AVERROR(EIO) || code == AVERROR(ENOMEM) ||
                         code == AVERROR(EINVAL) || code == AVERROR(EDOM) || code == AVERROR(EILSEQ);
  const std::string cause = described ? std::string() : SystemErrorText(code);
  if (!cause.empty()) text += ": " + cause;
  return text;
}

std::string LibraryInputName(const std::string& FileName) {
  if (FileName.empty() || FileName.front() == '/') return FileName;
  const size_t colon = FileName.find(':');
  // A slash ahead of the colon means the colon cannot end a protocol name. Without any slash, find
  // returns npos, which is never below the colon's position, so the test goes on to the existence
  // check.
  if (colon == std::string::npos || FileName.find('/') < colon) return FileName;
  std::error_code ec;
  if (!std::filesystem::exists(FileName, ec)) return FileName;
  return "./" + FileName;
}

int StreamRotation(const AVStream* stream) {
  size_t size = 0;
  const auto* m =
      reinterpret_cast<const int32_t*>(ff::av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
  // The matrix is nine 32-bit integers; shorter side data is treated as no matrix.
  if (!m || size < 9 * sizeof(int32_t)) return 0;
  // | a b | of the matrix is the rotation: a = cos, b = sin of the clockwise angle.
  const double a = m[0], b = m[1];
  if (a == 0 && b == 0) return 0;
  // The entries are fixed-point numbers, but atan2 depends only on their ratio and signs, so no
  // scaling is needed.
  const double degrees = std::atan2(b, a) * 180.0 / M_PI;
  const long quarter = std::lround(degrees / 90.0);
  // Up to one degree off a quarter turn is accepted; 45 degrees, for instance, is reported as no
  // rotation.
  if (std::fabs(degrees - 90.0 * static_cast<double>(quarter)) > 1.0) return 0;
  // Adding 360 before the remainder keeps the result from going negative: a = 0 with b below 0
  // gives -90 degrees, quarter -1, and so 270.
  return static_cast<int>((quarter * 90 + 360) % 360);
}

std::string NonRegularFileText(const std::string& FileName) {
  struct stat facts {};
  // A failed stat returns the empty text, leaving missing files and URLs to be reported by the
  // open itself.
  if (FileName.empty() || ::stat(FileName.c_str(), &facts) != 0 || S_ISREG(facts.st_mode)) return {};
  const char* kind = "an unknown kind of file";
  if (S_ISFIFO(facts.st_mode))
    kind = "a named pipe";
  else if (S_ISDIR(facts.st_mode))
    kind = "a folder";
  else if (S_ISCHR(facts.st_mode))
    kind = "a character device";
  else if (S_ISBLK(facts.st_mode))
    kind = "a block device";
  else if (S_ISSOCK(facts.st_mode))
    kind = "a socket";
  return FileName + ": not a regular file (" + kind + ")";
}

TAVProbe::TAVProbe() = default;

TAVProbe::~TAVProbe() { Close(); }

void TAVProbe::CheckLibraries() {
  if (!medialib::AVCodecLoaded()) throw std::runtime_error("LibAVCodec not loaded.");
  if (!medialib::AVFormatLoaded()) throw std::runtime_error("LibAVFormat not loaded.");
  if (!medialib::AVUtilLoaded()) throw std::runtime_error("LibAVUtil not loaded.");
  if (!medialib::SwScaleLoaded()) throw std::runtime_error("LibSwScale not loaded.");
}

bool TAVProbe::Open(const std::string& FileName, const std::string& FormatName) {
  // Checked ahead of Close, so an exception here leaves the previously opened file as it was.
  CheckLibraries();
  Close();

  const AVInputFormat* forced = nullptr;
  if (!FormatName.empty()) {
    forced = ff::av_find_input_format(FormatName.c_str());
    if (!forced) {
      error_text_ = Fill("Unknown input format: %s", FormatName);
      return false;
    }
  }

  // A named pipe or a device would block the open (or never end): refused before it.
  if (std::string refused = NonRegularFileText(FileName); !refused.empty()) {
    error_text_ = std::move(refused);
    return false;
  }

  AVFormatContext* ctx = ff::avformat_alloc_context();
  if (!ctx) {
    error_text_ = OpenErrorText(FileName, AVERROR(ENOMEM));
    return false;
  }
  // On failure avformat_open_input frees the context itself and sets it to nullptr.
  const int r = ff::avformat_open_input(&ctx, LibraryInputName(FileName).c_str(), forced, nullptr);
  if (r < 0) {
    error_text_ = OpenErrorTextWithCause(FileName, r);
    Close();
    return false;
  }
  // Ownership passes to the probe before the stream search, so the Close on a failed search also
  // frees this context.
  format_context_.reset(ctx);

  int found;
  {
    // The inner block limits the lock to the search; it is released before any cleanup or
    // counting.
    std::lock_guard lock(CodecLock());
    found = ff::avformat_find_stream_info(ctx, nullptr);
  }
  if (found < 0) {
    error_text_ = Fill("%s: could not find codec parameters", FileName);
    Close();
    return false;
  }
  // Counted after the search because some formats only reveal their streams while packets are
  // being read.
  CountStreams();
  // Holds the format asked for, not the one detected; it stays empty when the library chose.
  format_name_ = FormatName;
  return true;
}

void TAVProbe::Close() {
  format_name_.clear();
  // The context must go before the recount: CountStreams sees the null pointer and sets every
  // figure back to -1.
  format_context_.reset();
  CountStreams();
}

void TAVProbe::CountStreams() {
  stream_count_ = audio_stream_count_ = video_stream_count_ = subtitle_stream_count_ = -1;
  first_audio_stream_ = first_video_stream_ = first_subtitle_stream_ = -1;
  if (!format_context_) return;
  stream_count_ = static_cast<int>(format_context_->nb_streams);
  // With a file open, a count of 0 means no such stream, while a first index stays -1 until one is
  // found.
  audio_stream_count_ = video_stream_count_ = subtitle_stream_count_ = 0;
  for (int i = 0; i < stream_count_; ++i) {
    switch (format_context_->streams[i]->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        ++video_stream_count_;
        if (first_video_stream_ < 0) first_video_stream_ = i;
        break;
      case AVMEDIA_TYPE_AUDIO:
        ++audio_stream_count_;
        if (first_audio_stream_ < 0) first_audio_stream_ = i;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        ++subtitle_stream_count_;
        if (first_subtitle_stream_ < 0) first_subtitle_stream_ = i;
        break;
      default:
        break;
    }
  }
}

void TAVProbe::GetFormatInfo(TAVFormatInfo& info) const {
  info = DefaultFormatInfo();
  const AVFormatContext* ic = format_context_.get();
  if (!ic) {
    ff::av_log(nullptr, kLogInfo, "file not loaded.\n");
    return;
  }
  // The container's start and duration are already in microseconds, so unlike the stream times
  // they need no rescaling.
  info.StartTimeUs = ic->start_time;
  info.DurationUs = ic->duration;
  info.BitRate = ClampToInt32(ic->bit_rate);
  // For an open file 0 stands for a missing or unreadable creation time; -1 is left to mean that
  // no file is open.
  info.RecordingTimestamp = 0;
  const AVDictionary* md = ic->metadata;
  if (const char* created = Tag(md, "creation_time")) {
    int64_t us = 0;
    if (ff::av_parse_time(&us, created, 0) >= 0) info.RecordingTimestamp = us;
  }
  CopyText(info.Title, Tag(md, "title"));
  const char* author = Tag(md, "author");
  CopyText(info.Author, author ? author : Tag(md, "artist"));
  CopyText(info.Copyright, Tag(md, "copyright"));
  CopyText(info.Comment, Tag(md, "comment"));
  CopyText(info.Album, Tag(md, "album"));
  // The date is consulted only when there is no year tag at all; a year tag without a leading
  // number gives 0.
  info.Year = Tag(md, "year") ? TagNumber(md, "year") : TagNumber(md, "date");
  info.Track = TagNumber(md, "track");
  CopyText(info.Genre, Tag(md, "genre"));
}

void TAVProbe::GetVideoInfo(int StreamIndex, TAVVideoInfo& info) const {
  info = DefaultVideoInfo();
  const AVFormatContext* ic = format_context_.get();
  if (!ic) {
    ff::av_log(nullptr, kLogInfo, "file not loaded.\n");
    return;
  }
  int index = StreamIndex;
  if (index < 0) {
    index = first_video_stream_;
    if (index < 0) {
      ff::av_log(nullptr, kLogError, "no video stream.\n");
      return;
    }
  }
  // The index is checked against the count taken by CountStreams before it is used on the stream
  // array.
  if (index >= stream_count_) {
    ff::av_log(nullptr, kLogError, "stream index #%d is invalid.\n", index);
    return;
  }
  const AVStream* st = ic->streams[index];
  const AVCodecParameters* par = st->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_VIDEO) {
    ff::av_log(nullptr, kLogError, "stream #%d is not video stream.\n", index);
    return;
  }
  CopyText(info.Language, Tag(st->metadata, "language"));
  CopyText(info.CodecName, ff::avcodec_get_name(par->codec_id));
  info.StreamStartTime = st->start_time;
  // The "no value" marker must not be rescaled as if it were a time, so the microsecond field
  // keeps its -1. A start of 1800 in a 1/90000 time base gives 20000.
  if (st->start_time != AV_NOPTS_VALUE)
    info.StreamStartTimeUs = ff::av_rescale_q(st->start_time, st->time_base, kMicroseconds);
  info.StreamDuration = st->duration;
  if (st->duration != AV_NOPTS_VALUE)
    info.StreamDurationUs = ff::av_rescale_q(st->duration, st->time_base, kMicroseconds);
  info.BitRate = ClampToInt32(par->bit_rate);
  info.Height = par->height;
  info.Width = par->width;
  // An unknown sample aspect (den 0) or height would divide by zero: the default stays.
  if (par->sample_aspect_ratio.den != 0 && par->height != 0) {
    // Width times the pixel shape over height: 720x576 with 16:15 pixels gives 720 * 16 / 15 / 576
    // = 1.333. The math is done in double and narrowed at the end.
    info.DisplayAspect = static_cast<float>(
        static_cast<double>(par->width) *
        (static_cast<double>(par->sample_aspect_ratio.num) / par->sample_aspect_ratio.den) / par->height);
  }
  info.PixelFormat = par->format;
  info.FrameRateNum = st->r_frame_rate.num;
  info.FrameRateDen = st->r_frame_rate.den;
}

}  // namespace tessivane
