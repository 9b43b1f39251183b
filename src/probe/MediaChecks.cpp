/*
 * Answers with plain values whether a demuxer's numbers can be worked with, and which stream
 * stands for a media kind. The functions keep no state, and those that return text use an empty
 * string for "no problem". PictureProblem settles the pixel format before it asks SizeProblem
 * about the sides.
 */
#include "probe/MediaChecks.h"

#include <cmath>

namespace tessivane {

bool IsUsableFrameRate(AVRational rate) {
  if (rate.num <= 0 || rate.den <= 0) return false;
  // Both parts are above zero here, so the division is defined: 30000/1001 gives about 29.97 and
  // passes, while 90000/1 exceeds kMaxFrameRate.
  const double fps = static_cast<double>(rate.num) / rate.den;
  return std::isfinite(fps) && fps >= kMinFrameRate && fps <= kMaxFrameRate;
}

namespace {

std::string SizeProblem(int width, int height) {
  if (width <= 0 || height <= 0) return "unknown picture size";
  // One side is enough to refuse: 8192x8192 passes, 8193x100 does not.
  if (width > kMaxPictureSide || height > kMaxPictureSide)
    return "picture size " + std::to_string(width) + "x" + std::to_string(height) + " is above the limit of " +
           std::to_string(kMaxPictureSide) + "x" + std::to_string(kMaxPictureSide);
  return {};
}

std::string FormatName(int pixelFormat) {
  const char* name = ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(pixelFormat));
  return name ? name : std::to_string(pixelFormat);
}

}  // namespace

std::string PictureProblem(int width, int height, int pixelFormat) {
  // AV_PIX_FMT_NONE is -1, so the sign test catches it before the descriptor lookup.
  if (pixelFormat < 0 || !ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat)))
    return "unknown pixel format";
  return SizeProblem(width, height);
}

std::string ScalerProblem(int pixelFormat, bool output) {
  const auto format = static_cast<AVPixelFormat>(pixelFormat);
  const int supported = output ? ff::sws_isSupportedOutput(format) : ff::sws_isSupportedInput(format);
  return supported > 0 ? std::string() : "pixel format " + FormatName(pixelFormat) + " cannot be converted";
}

int DefaultStreamOfKind(const AVFormatContext* file, int kind) {
  if (!file) return -1;
  int first = -1;
  for (unsigned i = 0; i < file->nb_streams; ++i) {
    const AVStream* st = file->streams[i];
    if (st->codecpar->codec_type != kind) continue;
    if (kind == AVMEDIA_TYPE_VIDEO && (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    if (st->disposition & AV_DISPOSITION_DEFAULT) return static_cast<int>(i);
    // Kept as the fallback only: if audio streams 1 and 2 exist and just 2 is marked default, 1 is
    // noted here but 2 is returned.
    if (first < 0) first = static_cast<int>(i);
  }
  return first;
}

int64_t SoundLeadUs(const AVFormatContext* file) {
  if (!file || file->start_time == AV_NOPTS_VALUE) return 0;
  int64_t first = -1;
  for (unsigned i = 0; i < file->nb_streams; ++i) {
    const AVStream* st = file->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || st->start_time == AV_NOPTS_VALUE) continue;
    const int64_t start = ff::av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q);
    if (first < 0 || start < first) first = start;
  }
  return first > file->start_time ? first - file->start_time : 0;
}

}  // namespace tessivane
