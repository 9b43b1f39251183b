// An SSIM measure of the tests' own, independent of the program's comparison: every picture of
// two files decoded and scored pair by pair (picture i with picture i) through a libavfilter
// ssim graph built here.
#pragma once

#include <string>
#include <vector>

#include "medialib/Owners.h"

namespace tessivane::testing {

// Every picture of the first video stream of `path`, decoded ("" or what failed).
std::string DecodeAll(const std::string& path, std::vector<tessivane::FramePtr>& frames);

// The mean SSIM ("All") of output picture i against source picture i, through libavfilter's ssim
// filter; -1 and a failure when the graph cannot be built or the counts differ.
double MeanSsim(const std::vector<tessivane::FramePtr>& out, const std::vector<tessivane::FramePtr>& src);

}  // namespace tessivane::testing
