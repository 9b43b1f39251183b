#include "probe/JobCells.h"

#include <cmath>
#include <cstdio>

#include "probe/AVProbe.h"
#include "probe/MediaChecks.h"

namespace tessivane {
namespace {

std::string TwoDigits(long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld", v);
  return buf;
}

}  // namespace

std::string FormatDuration(char separator, double seconds) {
  // Beyond this, whole numbers no longer fit the counters; such durations are not real.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e15) seconds = -1;
  long long minutes = static_cast<long long>(std::trunc(seconds / 60));
  // nearbyint rounds halves to even under the default rounding mode.
  const long long rest = static_cast<long long>(std::nearbyint(seconds - static_cast<double>(minutes) * 60));
  const long long hours = minutes / 60;
  minutes %= 60;
  return TwoDigits(hours) + separator + TwoDigits(minutes) + separator + TwoDigits(rest);
}

std::string VideoSizeText(int width, int height) {
  if (width < 0 || height < 0) return " ";
  return std::to_string(width) + "x" + std::to_string(height);
}

std::string FrameRateText(int num, int den, char decimal_point) {
  if (den <= 0) return " ";
  const double rate = std::nearbyint(static_cast<double>(num) / den * 100) / 100;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", rate);
  std::string text = buf;
  for (char& c : text)
    if (c == '.') c = decimal_point;
  return text;
}

std::string DurationText(int64_t duration_us) {
  const std::string text = FormatDuration(':', static_cast<double>(duration_us / 1000000));
  return text.find('-') == std::string::npos ? text : kUnknownCell;
}

JobCells ProbeJobCells(TAVProbe& probe, const std::string& file, char decimal_point) {
  JobCells cells;
  if (!probe.Open(file)) {
    cells.progress = kErrorCell;
    cells.error = probe.ErrorText();
    return cells;
  }
  cells.ok = true;
  // The stream a conversion takes its picture from (a cover picture is none).
  const int videoStream = DefaultStreamOfKind(probe.FormatContext(), AVMEDIA_TYPE_VIDEO);
  if (videoStream >= 0) {
    TAVVideoInfo video;
    probe.GetVideoInfo(videoStream, video);
    // A picture no conversion can use makes the row an error row, with the reason the engine
    // gives too.
    if (const std::string problem = PictureProblem(video.Width, video.Height, video.PixelFormat); !problem.empty()) {
      JobCells refused;
      refused.progress = kErrorCell;
      refused.error = file + ": video stream #" + std::to_string(videoStream) + " has no usable picture: " + problem;
      return refused;
    }
    cells.video_size = VideoSizeText(video.Width, video.Height);
    // A rate a conversion treats as unknown (0, 1/65535 fps, 90000 fps) reads "Unknown".
    const AVRational rate{video.FrameRateNum, video.FrameRateDen};
    cells.frame_rate = rate.den > 0 && !IsUsableFrameRate(rate)
                           ? std::string(kUnknownCell)
                           : FrameRateText(video.FrameRateNum, video.FrameRateDen, decimal_point);
  } else {
    cells.video_size = " ";
    cells.frame_rate = " ";
  }
  TAVFormatInfo format;
  probe.GetFormatInfo(format);
  cells.duration = DurationText(format.DurationUs);
  return cells;
}

}  // namespace tessivane
