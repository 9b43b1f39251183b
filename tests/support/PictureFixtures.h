// Fixtures of the picture step: HDR clips (10-bit PQ and HLG, BT.2020, with mastering display and
// content light side data) and a source with text and picture subtitle streams to burn in.
#pragma once

#include <string>

namespace tessivane::testing {

// The HDR clips: FFV1 yuv420p10le, 96x64 at 25 fps, 8 frames, in Matroska, tagged BT.2020
// (primaries and non-constant-luminance matrix), limited range, and the transfer asked for
// (16 PQ, 18 HLG). Four neutral bars of 24 columns each, left to right kHdrBarNits (PQ: the
// light each bar stands for; HLG: the same light on the 1000 cd/m2 display HLG assumes). The
// stream carries a BT.2020 / D65 mastering display of 1000 cd/m2 peak and 0.0001 minimum, and
// MaxCLL 1000, MaxFALL 400.
inline constexpr int kHdrWidth = 96, kHdrHeight = 64, kHdrBars = 4;
inline constexpr double kHdrBarNits[kHdrBars] = {5.0, 20.0, 100.0, 400.0};
inline constexpr int kHdrMaxCll = 1000, kHdrMaxFall = 400;
std::string MakeHdrClip(const std::string& path, int transfer);

// The 10-bit code value of the PQ signal of `nits` (limited range).
int PqCode10(double nits);

// The burn source: Matroska, FFV1 yuv420p 320x240 at 25 fps, 2 s, a flat dark grey picture
// (Y 40, Cb Cr 128); its streams:
//   #0 video
//   #1 SubRip, one cue "BURN ONE" shown kSrtStart..kSrtEnd
//   #2 ASS, one cue "RED TWO" in a red style shown kAssStart..kAssEnd; disposition forced
//   #3 DVD subtitles (canvas 320x240): a white box kBoxW x kBoxH at (kForcedBoxX, kBoxY), a
//      forced rectangle, shown kForcedStart..kForcedEnd; then one at (kPlainBoxX, kBoxY), not
//      forced, shown kPlainStart..kPlainEnd
// Times in seconds of the source's clock.
inline constexpr double kSrtStart = 0.40, kSrtEnd = 0.80, kAssStart = 1.20, kAssEnd = 1.60;
inline constexpr double kForcedStart = 0.20, kForcedEnd = 0.52, kPlainStart = 1.00, kPlainEnd = 1.40;
inline constexpr int kBurnWidth = 320, kBurnHeight = 240, kBurnGrey = 40;
inline constexpr int kBoxW = 64, kBoxH = 24, kForcedBoxX = 40, kPlainBoxX = 200, kBoxY = 100;
std::string MakeBurnSource(const std::string& path);

// An external subtitle file: one SubRip cue "OUTSIDE" shown from `start` to `end` seconds.
std::string WriteSrtFile(const std::string& path, double start, double end);

}  // namespace tessivane::testing
