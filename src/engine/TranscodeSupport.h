// Small helpers shared by the files of the transcode run (not part of the engine's interface).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "engine/ColourDescription.h"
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

// A scaler from one picture geometry and format to another, reusing `cached` when it fits
// (`cached` is taken over). The deprecated full-range formats (yuvj420p ...) are given to the
// scaler as their limited-range twins with the full range set on that side, so the range is
// converted and the scaler does not warn about them; the matrix is BT.601 on both sides
// (ColourScaler for pictures of a known description). Nullptr when no scaler can be made.
SwsContext* RangeAwareScaler(SwsContext* cached, int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH,
                             AVPixelFormat dstFormat, int flags);

// The same scaler converting pictures described by `from` into pictures described by `to`: the
// matrix and range of each YUV side are the description's (SetScalerColour; the ranges from the
// scaler's start, since one that only copies would not convert a range given later), so a
// full-range picture becomes a limited-range one. `cached` is reused when its sizes, formats,
// flags and ranges are the ones asked for. Nullptr when no scaler can be made or it refuses the
// details.
// Another matrix is converted through RGB in two scalers (the one given its own pair of
// matrices converts in 8 bits and loses up to 3 levels): the source's pictures are scaled to 16-bit
// planar RGB of the output's size, which the second scaler makes into the encoder's YUV.
inline constexpr AVPixelFormat kMatrixFormat = AV_PIX_FMT_GBRP16;
inline bool ConvertsThroughRgb(const TColourDescription& from, const TColourDescription& to) {
  return IsScalerMatrix(from.Matrix) && IsScalerMatrix(to.Matrix) && !SameMatrix(from.Matrix, to.Matrix);
}
// The description of the RGB pictures between the two scalers.
inline TColourDescription RgbBetween(const TColourDescription& from) {
  TColourDescription rgb = from;
  rgb.Matrix = AVCOL_SPC_RGB;
  rgb.Range = AVCOL_RANGE_JPEG;
  return rgb;
}

SwsContext* ColourScaler(SwsContext* cached, int srcW, int srcH, AVPixelFormat srcFormat, const TColourDescription& from,
                         int dstW, int dstH, AVPixelFormat dstFormat, const TColourDescription& to, int flags);

}  // namespace tessivane::run
