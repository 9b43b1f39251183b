// Time ranges in which the frame-hook modules see pictures.
#pragma once

#include <string>
#include <vector>

#include "engine/CustomFFmpeg.h"

namespace tessivane {

// Reads "START-END,START-END,..." (milliseconds) into ranges in microseconds, sorted by ascending
// end. Each part is cut at its first "-"; a bound that is not a whole decimal number counts as
// -1 ms. A range is kept only when its end is not before its start and not negative, so a range
// with an unreadable start covers -1 ms to its end, and one with an unreadable end is dropped.
std::vector<THookRange> ParseHookRanges(const std::string& text);

// Stores the ranges of `text` in the engine (HookRanges) and rewinds its current range index.
void SetHookRanges(TCustomFFmpeg& engine, const std::string& text);

}  // namespace tessivane
