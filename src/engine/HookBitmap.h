// The custom hook's bitmap (THookBitmap, engine/CustomFFmpeg.h): 24-bit B, G, R rows, top row
// first, each row padded to a multiple of 4 bytes (so a QImage of format BGR888 can wrap Pixels
// without copying).
#pragma once

#include <memory>

#include "engine/CustomFFmpeg.h"

namespace tessivane {

// A cleared (black) bitmap of width x height pixels, or nullptr for a size below 1x1.
std::unique_ptr<THookBitmap> CreateHookBitmap(int width, int height);

// Copies `rows` rows of `width` pixels between a packed BGR24 picture plane and the bitmap, clipped
// to the bitmap's own size (the bitmap keeps the size of the first picture of a run).
void CopyToHookBitmap(THookBitmap& bitmap, const uint8_t* bgr, int linesize, int width, int rows);
void CopyFromHookBitmap(const THookBitmap& bitmap, uint8_t* bgr, int linesize, int width, int rows);

}  // namespace tessivane
