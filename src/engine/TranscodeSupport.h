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

// The run's channel and rate conversion for an audio encoder: `channels` in their default order
// (the engine's working samples) at `rate` in `format`, to 16-bit interleaved samples in the
// encoder's layout and rate. Mono into two channels goes to both at its full level. The
// conversion of the run and the loudness measurement of what it will write are both made here.
// Nullptr when no resampler can be made for it.
SwrContext* ChannelMapper(int channels, AVSampleFormat format, int rate, const AVCodecContext* enc);

// A scaler from one picture geometry and format to another, reusing `cached` when it fits
// (`cached` is taken over). The deprecated full-range formats (yuvj420p ...) are given to the
// scaler as their limited-range twins with the full range set on that side, so the range is
// converted and the scaler does not warn about them; the matrix is BT.601 on both sides
// (ColourScaler for pictures of a known description). Nullptr when no scaler can be made.
SwsContext* RangeAwareScaler(SwsContext* cached, int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH,
                             AVPixelFormat dstFormat, int flags);

// Gives `frame` side data of its own at a hand-over between the stages of a pipelined run: every
// payload is copied into a buffer that only this frame holds (side data are a few bytes to a few
// hundred, the pictures' planes stay shared). False when there is no memory for a copy.
//
// Why: an encoder copies the side data of each frame it takes (av_frame_copy_props), and the
// decoder keeps the buffers of its own (a stream's SEI, for one) until a later picture. Shared, the
// last reference to such a buffer goes on whichever thread drops it last; the libraries order that
// free after the other threads' reads with their reference counts, atomics ThreadSanitizer does
// not see in uninstrumented libraries, so it reported the encoder's copy and that free as a race.
// With a copy at each hand-over a payload is read and freed only by the stage that holds it, or
// by a later stage after the queue between them.
bool OwnSideData(AVFrame* frame);

// Copies the properties of `source` (times, colour description, side data, metadata) onto `work`, a
// work frame kept from one picture to the next. av_frame_copy_props adds side data and metadata
// to what the frame already holds, so what the last picture left is dropped first; otherwise a
// work frame grows by one entry of each kind per picture and the encoder gets them all.
void CopyPictureProps(AVFrame* work, const AVFrame* source);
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

// What the scaler of pictures described by `from` makes for an encoder of `format` whose pictures
// are described by `to`. Where the matrix changes, 8-bit planar YUV is scaled in the source's
// matrix and converted by the matrix step afterwards (MatrixStep); other formats go through RGB
// (ThroughRgb: the scaler makes kMatrixFormat described by RgbBetween).
struct TScalerTarget {
  AVPixelFormat Format;
  TColourDescription Colour;
  bool ThroughRgb = false;
  bool MatrixStep = false;
};
inline TScalerTarget ScalerTarget(const TColourDescription& from, const TColourDescription& to, AVPixelFormat format) {
  if (!ConvertsThroughRgb(from, to)) return {format, to};
  if (!MatrixStepTakes(format)) return {kMatrixFormat, RgbBetween(from), true, false};
  TColourDescription scaled = to;
  scaled.Matrix = from.Matrix;
  return {format, scaled, false, true};
}

SwsContext* ColourScaler(SwsContext* cached, int srcW, int srcH, AVPixelFormat srcFormat, const TColourDescription& from,
                         int dstW, int dstH, AVPixelFormat dstFormat, const TColourDescription& to, int flags);

}  // namespace tessivane::run
