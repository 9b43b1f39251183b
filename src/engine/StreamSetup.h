// Calculations of input and output stream setup, kept apart so they can be checked on their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "medialib/MediaLib.h"

namespace tessivane {

// True for the RealMedia extensions ".r", ".rm", ".rmv" and ".rmvb" in any letter case, whose
// decoders may report no pixel format (planar YUV 4:2:0 is assumed then).
bool HasRealMediaExtension(const std::string& fileName);

// True for a cover picture (a video stream with the attached-picture disposition, as MP3 and M4A
// files carry their album art): one still image, not video of the file.
bool IsCoverPicture(const AVStream* stream);

// A "creation_time" tag value (ISO 8601 in UTC, "2026-12-18T17:30:00.000000Z") for seconds since 1970.
std::string CreationTimeText(int64_t seconds);

// The rate of `supported` (terminated by a zero denominator) closest to `requested`; the first of
// equally close ones. `requested` itself when the list is empty or missing.
AVRational ClosestSupportedRate(AVRational requested, const AVRational* supported);

// The frame rate an encoder without a list of its own is given for `requested`: the nearest
// standard rate (23.976, 24, 25, 29.97, 30, 50, 59.94, 60) when within 0.5 %, else the simplest
// fraction within 0.05 % of it, at most the closest one with both terms at most 65535 (MPEG-4
// Part 2 refuses larger time-base denominators).
// With a list (MPEG-1/2 video) its nearest member. A rate that is not a positive number gives
// 25 fps. A usable rate (IsUsableFrameRate) below kMinEncodedFrameRate (a slide show of a
// picture every 20 s) is first
// raised to its smallest whole multiple at or above it (1/20 fps: 1 fps, 3/10 fps: 6/5 fps): the
// encoders, their time bases and the players are made for rates from 1 fps on, and the run holds
// each picture for the whole number of frames its own duration takes.
inline constexpr double kMinEncodedFrameRate = 1.0;
AVRational NegotiateFrameRate(AVRational requested, const AVRational* supported);

// The frame rate a stream declares: its real base rate, else its average one, when usable
// (IsUsableFrameRate); 0/1 otherwise.
AVRational StreamFrameRate(const AVStream* stream);
// True for a slide show: a video stream declaring a usable rate below kMinEncodedFrameRate.
bool IsSlideShow(const AVStream* stream);

// The pixel format an encoder is given for a picture of `source` in a format the job leaves
// open: yuv420p when the encoder takes it (the format every device plays), else the source's own,
// else the one of its list that loses least. Full-range YUV (the yuvj formats of JPEG) counts as
// its limited-range twin, which the scaler converts to. An encoder without a list: the source as
// it is (yuv420p for none).
AVPixelFormat NegotiatePixelFormat(AVPixelFormat source, const AVPixelFormat* supported);

// A pixel format of the deprecated full-range family (yuvj420p ...) as its limited-range twin and
// the range it implies (true: full). Other formats stay as they are, with `full` false.
AVPixelFormat RangeTwin(AVPixelFormat format, bool* full);

// The picture size an encoder accepts for width x height: H.263's five fixed sizes (the nearest),
// H.263+ widths in steps of 4, and for every other encoder sizes rounded down to whole chroma
// samples of `format` (even for 4:2:0), never below one chroma block.
void NegotiatePictureSize(AVCodecID codec, AVPixelFormat format, int* width, int* height);

// The largest picture the players of a codec's streams take, as its longer and its shorter side
// (either way round: a clip turned upright is the same picture on its side); 0 for no limit.
// MPEG-4 Part 2 and its Microsoft relatives 1920x1080 (the HD profiles of the DivX and Xvid
// players), H.264 4096x2304 (level 5.1), H.263+ 2048x1152 (its largest custom size), MPEG-2
// 1920x1152 (main profile at high level), MPEG-1 4095x4095 (the most its headers hold).
struct TPictureLimit {
  int LongSide = 0;
  int ShortSide = 0;
};
TPictureLimit PlayerPictureLimit(AVCodecID codec);

// width x height scaled down by one factor (its aspect kept) until it fits `limit`; as it is
// when it fits already or the limit is none.
void FitPictureSize(TPictureLimit limit, int* width, int* height);

// True when a picture of width x height is larger than the players of `codec` take
// (PlayerPictureLimit): in a source, far more often a damaged size field than a real picture.
bool BeyondPlayerLimit(AVCodecID codec, int width, int height);

// What an audio encoder `codec` takes of the sound format asked in `ctx`, written back into it:
// the asked sample format where the encoder takes it (else its first; 16-bit where it names
// none), the nearest rate it lists (8000 Hz for AMR-NB, which lists none but opens at no other),
// its own layout of the asked channel count (else its largest below the count, else its
// smallest), and the time base of that rate. `choice` (if given) receives the asked and the
// chosen rate and channel count. With no encoder, nothing changes.
struct TSoundChoice {
  int AskedRate = 0;
  int AskedChannels = 0;
  int SampleRate = 0;
  int Channels = 0;
  bool RateMoved = false;  // a rate of the encoder's list replaced the asked one
};
void NegotiateSoundFormat(AVCodecContext* ctx, const AVCodec* codec, TSoundChoice* choice);

// Sample aspect ratio (terms at most 255) that gives the display aspect `aspect` on a
// width x height picture. 0/1 for an aspect of 0 or an empty picture.
AVRational SampleAspectForDisplay(double aspect, int width, int height);

// Rate-control overrides from "start,end,q/start,end,q/...". A positive q is a quantiser (quality
// factor 1.0); otherwise the quantiser is 0 and the quality factor -q / 100. False when an item's
// first two numbers are not each followed by a comma.
bool ParseRcOverride(const std::string& text, std::vector<RcOverride>& overrides);

}  // namespace tessivane
