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

// Sample aspect ratio (terms at most 255) that gives the display aspect `aspect` on a
// width x height picture. 0/1 for an aspect of 0 or an empty picture.
AVRational SampleAspectForDisplay(double aspect, int width, int height);

// Rate-control overrides from "start,end,q/start,end,q/...". A positive q is a quantiser (quality
// factor 1.0); otherwise the quantiser is 0 and the quality factor -q / 100. False when an item's
// first two numbers are not each followed by a comma.
bool ParseRcOverride(const std::string& text, std::vector<RcOverride>& overrides);

}  // namespace tessivane
