// What the preset tests read back of an output: its first stream of a kind, and where the top-level
// MP4 boxes stand (the index in front of the data).
#pragma once

#include <cstdint>
#include <string>

#include "medialib/FFmpegHeaders.h"

namespace tessivane::testing {

// What the tests read back of an output's first stream of a kind.
struct StreamLook {
  bool found = false;
  std::string codec;
  int profile = -99;
  int bits = 0;  // of the pixel format's first component
  std::string tag;
  int width = 0, height = 0;
  AVRational sar{0, 1};
  int rotation = 0;  // clockwise degrees of the display matrix
};

StreamLook LookAt(const std::string& path, AVMediaType kind);

// The offset of the top-level MP4 box `type`, -1 when there is none.
int64_t TopBox(const std::string& path, const char* type);

}  // namespace tessivane::testing
