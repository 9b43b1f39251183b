// The pictures of a file's video stream as its container lists them: the presentation time of
// every picture and which of them are key pictures (where a decoder can start). Read from the
// packets alone (nothing is decoded), for cutting a long video at key pictures into ranges that
// are encoded apart and joined again (jobs/Chunks.h).
//
// Thread-safe (the stream-information probe runs under CodecLock); the file is closed on return.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessivane {

struct TVideoTimeline {
  std::string Problem;  // "" when the file opened and has a video stream
  int StreamIndex = -1;  // the default video stream (a cover picture is none)
  int TimeBaseNum = 0;   // the stream's time base
  int TimeBaseDen = 1;
  // The container's start time in microseconds (0 when it declares none): the engine's zero.
  int64_t FileStartUs = 0;
  bool HasSound = false;  // the file has an audio stream besides
  // The stream's frame rate as the engine takes it for an encoder (its real base rate, else its
  // average); 0/0 when it declares neither.
  int FrameRateNum = 0;
  int FrameRateDen = 0;
  // The presentation time of every picture in the stream's time base, ascending (packets without
  // one take their decoding time). Packets the demuxer gives after a read error are not read.
  std::vector<int64_t> Pictures;
  // Indexes into Pictures of the key pictures, ascending.
  std::vector<std::size_t> Keys;

  // Picture `index`'s time in microseconds from the file's start (the engine's output time).
  int64_t PictureUs(std::size_t index) const;
  // How long the pictures last: from the file's start to the end of the last picture (its
  // duration the step before it); -1 without pictures.
  int64_t LengthUs() const;
};

// Reads the video stream of `path` packet by packet.
TVideoTimeline ReadVideoTimeline(const std::string& path);

}  // namespace tessivane
