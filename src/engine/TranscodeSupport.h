// Small helpers shared by the files of the transcode run (not part of the engine's interface).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "medialib/MediaLib.h"
#include "probe/AVProbe.h"

namespace tessivane::run {

inline constexpr AVRational kMicroseconds{1, 1000000};

// Round to the nearest integer, halves to the even neighbour (the engine's rounding of floating
// values to counts and timestamps).
inline int64_t RoundEven(double value) { return static_cast<int64_t>(std::nearbyint(value)); }

// The library error text of a code, through av_strerror.
inline std::string ErrorString(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  if (ff::av_strerror(code, text, sizeof text) < 0) std::snprintf(text, sizeof text, "error %d", code);
  return text;
}

inline int Channels(const AVCodecContext* context) { return context->ch_layout.nb_channels; }

}  // namespace tessivane::run
