// Sanity checks on what a demuxer says about a stream, shared by the media probe (the job list row)
// and the engine (before any scaler, encoder or buffer is set up), so a row and a conversion agree
// on what is usable. The libraries assert, divide by zero or allocate without bound on values
// such as an unknown pixel format, a size of 0, a picture of 11024 x 11024 or a rate of 1/65535
// fps; these are refused or treated as unknown here instead. Plain functions, thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "medialib/MediaLib.h"

namespace tessivane {

// The largest picture side decoded or encoded (the scaler and the encoders take more, but a
// picture beyond it is far more likely a damaged header than a real video, and costs gigabytes).
inline constexpr int kMaxPictureSide = 8192;

// Frame rates outside [1/1000, 1000] fps (and 0, negative or undefined ones) are unknown.
inline constexpr double kMinFrameRate = 0.001;
inline constexpr double kMaxFrameRate = 1000.0;
bool IsUsableFrameRate(AVRational rate);

// Audio beyond these is not decoded into a conversion (the resampler has at most 64 channels and
// its filter bank grows with the ratio of the rates).
inline constexpr int kMaxSampleRate = 768000;
inline constexpr int kMaxChannels = 64;

// Why a picture of this size and pixel format cannot be converted, or "" when it can:
// "unknown pixel format", "unknown picture size", "picture size 11024x11024 is above the limit
// of 8192x8192".
std::string PictureProblem(int width, int height, int pixelFormat);

// "pixel format NAME cannot be converted" when the scaler cannot take the format on its input
// side (`output` false) or give it out (`output` true), else "".
std::string ScalerProblem(int pixelFormat, bool output);

// The stream whose facts stand for the file's `kind` (AVMEDIA_TYPE_VIDEO or _AUDIO): the first
// stream of that kind marked default, else the first of that kind; cover pictures (attached
// pictures) are no video. -1 when there is none. The job list row shows this video stream and a
// conversion takes its defaults (size, aspect, rate) and its source from it.
int DefaultStreamOfKind(const AVFormatContext* file, int kind);

// How long after the file's start its first sound starts (the earliest start time of its audio
// streams), in microseconds; 0 when it starts with the file or nothing says. A conversion to a
// sound-only output starts that output at its first sound, and the read-back check measures the
// sound from there.
int64_t SoundLeadUs(const AVFormatContext* file);

}  // namespace tessivane
