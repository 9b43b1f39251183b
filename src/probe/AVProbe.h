// TAVProbe: the container facts and the facts of one video stream of a media file, read without
// converting it. One file is open at a time; the probe owns its format context and closes it on
// the next Open, on Close and when destroyed. Not thread-safe (one owner thread); the stream
// information probe itself runs under the process-wide CodecLock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "medialib/Owners.h"

extern "C" {
struct AVStream;
}

namespace tessivane {

// Container facts. Text fields are zero-terminated and cut to fit.
struct TAVFormatInfo {
  int64_t StartTimeUs;
  int64_t DurationUs;  // AV_NOPTS_VALUE when the container does not know it
  int32_t BitRate;
  int64_t RecordingTimestamp;  // creation time, microseconds since 1970; 0 when the file has none
  char Title[512];
  char Author[512];
  char Copyright[512];
  char Comment[512];
  char Album[512];
  int32_t Year;
  int32_t Track;
  char Genre[32];
};

// Facts of one video stream. Height comes before width.
struct TAVVideoInfo {
  char Language[4];
  char CodecName[32];
  int64_t StreamStartTime;    // in the stream's time base
  int64_t StreamStartTimeUs;  // -1 when the start time is unknown
  int64_t StreamDuration;     // in the stream's time base
  int64_t StreamDurationUs;   // -1 when the duration is unknown
  int32_t BitRate;
  int32_t Height;
  int32_t Width;
  float DisplayAspect;
  int32_t PixelFormat;
  int32_t FrameRateNum;
  int32_t FrameRateDen;
};

// The records as they read while no file is open.
TAVFormatInfo DefaultFormatInfo();
TAVVideoInfo DefaultVideoInfo();

// The message for a failed open (or another library call) with error code `code`; `FileName`
// takes the place of "%s" (the name of a file or of the failing call).
std::string OpenErrorText(const std::string& FileName, int code);

// The system's own text for a library error code that stands for a system error (AVERROR(errno):
// "No space left on device", "Permission denied", "Too many open files" ...); "" for the
// libraries' own codes and for 0 or positive values.
std::string SystemErrorText(int code);

// OpenErrorText followed by ": " and SystemErrorText when the code is a system error that
// OpenErrorText does not already describe in its own words.
std::string OpenErrorTextWithCause(const std::string& FileName, int code);

// The name to hand to the libraries for the local file `FileName`. They read a name that starts
// with URL scheme characters and a colon ("2026-12-18T17:30:00.mp4") as "protocol:rest", so an
// existing local file of such a relative name is given as "./FileName"; every other name is
// returned as it is.
std::string LibraryInputName(const std::string& FileName);

// Why `FileName` cannot be a source, when it names something in the file system that is not a
// regular file (symbolic links followed): "NAME: not a regular file (a named pipe)", "... (a
// folder)", "... (a character device)" ... Opening a named pipe or a device blocks until another
// program writes to it, or reads without end, so such a name is refused before any open. "" for
// a regular file and for a name that is no file at all (a protocol URL, a missing file: the open
// says what is wrong with those).
std::string NonRegularFileText(const std::string& FileName);

// The clockwise rotation (0, 90, 180 or 270 degrees) with which a video stream's display matrix
// asks its pictures to be shown (phones record upright clips as turned landscape pictures);
// 0 without a matrix or for a matrix that is no quarter turn.
int StreamRotation(const AVStream* stream);

class TAVProbe {
 public:
  TAVProbe();
  ~TAVProbe();
  TAVProbe(const TAVProbe&) = delete;
  TAVProbe& operator=(const TAVProbe&) = delete;

  // Opens the file (closing the previous one first). An empty format name lets the library
  // probe the format. Returns false with ErrorText() set when the file cannot be opened or its
  // stream parameters cannot be found; throws std::runtime_error when a library is not loaded.
  bool Open(const std::string& FileName, const std::string& FormatName = {});
  // Releases the open file; safe when none is open. ErrorText() keeps its value.
  void Close();
  // Recounts the streams of the open file (all -1 when none is open).
  void CountStreams();

  // Fill `info`; without an open file (or a usable stream) they give the defaults and write a
  // line to the libraries' log. A negative index means the first video stream.
  void GetFormatInfo(TAVFormatInfo& info) const;
  void GetVideoInfo(int StreamIndex, TAVVideoInfo& info) const;

  // Throws std::runtime_error naming the first library that is not loaded.
  static void CheckLibraries();
  static std::string OpenErrorText(const std::string& FileName, int code) {
    return tessivane::OpenErrorText(FileName, code);
  }

  // The open file (nullptr when closed); owned by the probe.
  const AVFormatContext* FormatContext() const { return format_context_.get(); }
  const std::string& ErrorText() const { return error_text_; }
  const std::string& FormatName() const { return format_name_; }
  int StreamCount() const { return stream_count_; }
  int AudioStreamCount() const { return audio_stream_count_; }
  int VideoStreamCount() const { return video_stream_count_; }
  int SubtitleStreamCount() const { return subtitle_stream_count_; }
  int FirstAudioStream() const { return first_audio_stream_; }
  int FirstVideoStream() const { return first_video_stream_; }
  int FirstSubtitleStream() const { return first_subtitle_stream_; }

 private:
  InputFormatContextPtr format_context_;
  std::string error_text_;
  std::string format_name_;
  int stream_count_ = -1;
  int audio_stream_count_ = -1;
  int video_stream_count_ = -1;
  int subtitle_stream_count_ = -1;
  int first_audio_stream_ = -1;
  int first_video_stream_ = -1;
  int first_subtitle_stream_ = -1;
};

}  // namespace tessivane
