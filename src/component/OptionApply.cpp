// How a task's option records become engine settings: the ExtraOptions text, the fields of the
// output record in their fixed order, the target preset and the hook ranges.
#include <cstring>
#include <string>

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

void TFFmpeg::ApplyOutputOptions() {
  const TOutputOptions& o = OutputOptions;
  auto generic = [this](const char* name, int value) { SetGenericOption(name, std::to_string(value)); };

  if (!o.FileFormat.empty()) SetOutputFormat(o.FileFormat);
  if (o.PacketSize > 0) generic("packetsize", o.PacketSize);
  if (o.MuxRate > 0) generic("muxrate", o.MuxRate);
  if (o.MuxDelay > 0) muxdelay = o.MuxDelay;
  if (o.MuxPreload > 0) muxpreload = o.MuxPreload;

  if (!o.AudioCodec.empty()) SetAudioCodec(o.AudioCodec);
  if (o.DisableAudio) an = 1;
  if (o.AudioVolume >= 0) vol = o.AudioVolume;
  if (o.AudioChannels > 0) SetAudioChannels(o.AudioChannels);
  if (o.AudioSampleRate > 0) SetAudioSampleRate(o.AudioSampleRate);
  if (o.AudioBitrate > 0) generic("ab", o.AudioBitrate);
  if (o.AudioBitrateTolerance > 0) generic("abt", o.AudioBitrateTolerance);
  alang = o.AudioLanguage;
  async = o.AudioSyncMethod;
  if (!o.AudioTag.empty()) SetAudioTag(o.AudioTag);

  if (!o.VideoCodec.empty()) SetVideoCodec(o.VideoCodec);
  if (o.DisableVideo) vn = 1;
  if (!o.FrameRate.empty()) SetFrameRate(o.FrameRate);
  if (!o.FrameSize.empty()) SetFrameSize(o.FrameSize);
  if (!o.AspectRatio.empty()) SetAspect(o.AspectRatio);
  if (o.CropTop >= 0) SetCropTop(o.CropTop);
  if (o.CropBottom >= 0) SetCropBottom(o.CropBottom);
  if (o.CropLeft >= 0) SetCropLeft(o.CropLeft);
  if (o.CropRight >= 0) SetCropRight(o.CropRight);
  if (o.PadTop >= 0) SetPadTop(o.PadTop);
  if (o.PadBottom >= 0) SetPadBottom(o.PadBottom);
  if (o.PadLeft >= 0) SetPadLeft(o.PadLeft);
  if (o.PadRight >= 0) SetPadRight(o.PadRight);
  SetPadColor(ColorToRgb(o.PadColor));
  if (o.GopSize > 0) generic("gop", o.GopSize);
  if (o.VideoBitrate > 0) generic("vb", o.VideoBitrate);
  if (o.VideoMaxRate > 0) generic("maxrate", o.VideoMaxRate);
  if (o.VideoMinRate > 0) generic("minrate", o.VideoMinRate);
  if (o.VideoBitrateTolerance > 0) generic("bt", o.VideoBitrateTolerance);
  if (o.VideoBufferSize > 0) generic("bufsize", o.VideoBufferSize);
  vsync = o.VideoSyncMethod;
  if (!o.VideoTag.empty()) SetVideoTag(o.VideoTag);

  if (o.DisableSubtitle) sn = 1;
  slang = o.SubtitleLanguage;
  copyts = o.CopyTimestamp ? 1 : 0;

  if (o.Duration > 0) SetRecordingTimeMs(o.Duration);
  if (o.Timestamp == 0.0) {
    timestamp = DateTimeToUnixSeconds(LocalDateTimeNow(), CurrentTimeZoneBias());
  } else if (o.Timestamp > 0.0) {
    timestamp = DateTimeToUnixSeconds(o.Timestamp, CurrentTimeZoneBias());
  }
  if (o.Year > 0) Year = o.Year;
  if (o.Track > 0) Track = o.Track;

  auto header = [](std::string& setting, const std::string& text) {
    if (!text.empty()) setting = text;
  };
  header(title, FixedText(o.Title));
  header(author, FixedText(o.Author));
  header(copyright, FixedText(o.Copyright));
  header(comment, FixedText(o.Comment));
  header(album, FixedText(o.Album));
  header(genre, FixedText(o.Genre));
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
