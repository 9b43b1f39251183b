// The texts a job list row shows for one file: "Video Size", "FrameRate", "Duration", and the
// "Error" mark of a file the probe cannot read. Plain C++ (no toolkit), shared by the window and
// the command line.
#pragma once

#include <cstdint>
#include <string>

namespace tessivane {

class TAVProbe;

// hours, separator, minutes, separator, seconds, each at least two digits ("05:07:03",
// "100:00:00"). Minutes are the whole part of seconds / 60, the seconds the rounded rest
// (halves to even). A negative duration gives a text with a "-" in it. Non-finite input is
// treated as a negative duration.
std::string FormatDuration(char separator, double seconds);

// "640x480"; " " when the file has no video stream (width or height negative).
std::string VideoSizeText(int width, int height);

// num / den rounded to 2 decimals (halves to even), as the shortest text of up to 15 significant
// digits: 30000/1001 -> "29.97", 25/1 -> "25". `decimal_point` is the user's decimal separator.
// " " when there is no video stream (den negative) or the denominator is 0.
std::string FrameRateText(int num, int den, char decimal_point = '.');

// The container duration (microseconds) in whole seconds, towards zero, as FormatDuration text
// with ":"; "Unknown" when that text has a "-" (no duration known, or a negative one).
std::string DurationText(int64_t duration_us);

inline constexpr const char* kErrorCell = "Error";
inline constexpr const char* kUnknownCell = "Unknown";

// The cells of one row. For a file the probe opened: the three fact cells, progress "". For one
// it could not open: the fact cells "", progress "Error", and the probe's message in `error`
// (which the row itself does not show).
struct JobCells {
  bool ok = false;
  std::string video_size;
  std::string frame_rate;
  std::string duration;
  std::string progress;
  std::string error;
};

// Opens `file` with `probe` (no forced format), reads the file's default video stream
// (DefaultStreamOfKind: the first one, a cover picture being none) and the container duration and
// gives the row's cells. A video stream whose picture no conversion can use (PictureProblem) gives
// an error row, its reason in `error`; a frame rate a conversion treats as unknown reads
// "Unknown". The probe keeps the file open afterwards.
JobCells ProbeJobCells(TAVProbe& probe, const std::string& file, char decimal_point = '.');

}  // namespace tessivane
