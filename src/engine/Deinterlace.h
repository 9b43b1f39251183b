// A deinterlacer of our own for the "deinterlace" option: one picture in, one picture out, no
// delay and no state between pictures.
//
// The top field (even lines) is kept. Each bottom-field line is rebuilt from the top-field lines
// next to it, with a little of its own field's vertical detail added back:
//     out[y] = (4 * in[y-1] + 4 * in[y+1] + 2 * in[y] - in[y-2] - in[y+2] + 4) / 8
// so in areas that moved between the two fields the comb is replaced by the top field's picture,
// while still areas keep most of their vertical detail. Lines past the picture's edge are taken
// from the nearest line of the same field.
#pragma once

#include <cstdint>

#include "medialib/MediaLib.h"

namespace tessivane {

// True for the pixel formats DeinterlacePicture handles: every component 8 bits deep, stored in
// whole bytes (planar or packed YUV, gray, packed RGB with or without alpha), no palette, no
// bit-packed or hardware formats.
bool CanDeinterlace(AVPixelFormat format);

// Writes the deinterlaced picture `src` into `dst` (separate planes of the same format and size).
// Returns 0, or AVERROR(EINVAL) for a format CanDeinterlace refuses or a size below 1x1; `dst` is
// then left as it was.
int DeinterlacePicture(uint8_t* const dst[4], const int dst_linesize[4], const uint8_t* const src[4],
                       const int src_linesize[4], AVPixelFormat format, int width, int height);

}  // namespace tessivane
