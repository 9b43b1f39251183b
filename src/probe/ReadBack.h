// Reading a finished output back before it is called finished: the file is opened as a player
// would open it, the streams a job asked for are looked up, and the last stretch of every audio
// and video stream is decoded, which also measures how long the output really plays.
//
// Thread-safe (the stream-information probe and codec opens run under CodecLock); nothing here
// keeps the file open after the call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessivane {

// One stream the output must hold: its media kind (AVMEDIA_TYPE_*) and codec id (AV_CODEC_ID_*;
// 0 = any codec of that kind).
struct TReadBackStream {
  int Kind = 0;
  int CodecId = 0;
};

struct TReadBackResult {
  // "" when the file opened, holds every asked stream, and the end of each of its audio and video
  // streams decodes, and no audio or video stream starts after the others have ended; otherwise
  // what is wrong, in words ("the output has no audio stream (aac)", "the output's audio starts
  // at 93.0 s, after its video ends (1.0 s)").
  std::string Problem;
  // From the start of the file to the end of its last decoded frame, in microseconds; -1 when
  // nothing decoded (or the file did not open).
  int64_t LengthUs = -1;
  // Where the earliest of its audio and video streams starts (its container's start time), in
  // microseconds from the container's zero; -1 when unknown. LeadKind names that stream's kind.
  int64_t LeadUs = -1;
  int LeadKind = 0;
};

// Reads `path` back. `shown_name` names the file in the texts.
TReadBackResult ReadBackMedia(const std::string& path, const std::vector<TReadBackStream>& wanted,
                              const std::string& shown_name);

// "video", "audio", "subtitle", or "data" for any other media kind (AVMEDIA_TYPE_*).
const char* MediaKindName(int kind);

// "12.3 s" for a length in microseconds (one decimal).
std::string SecondsText(int64_t us);

}  // namespace tessivane
