#include "engine/Deinterlace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tessivane {

namespace {

// One rebuilt line from the five source lines around it.
void BlendLine(uint8_t* out, const uint8_t* own_above, const uint8_t* other_above, const uint8_t* own,
               const uint8_t* other_below, const uint8_t* own_below, int bytes) {
  for (int x = 0; x < bytes; ++x) {
    // The weights sum to 8, so a flat area keeps its value, and the 4 rounds. Black with both
    // own-field neighbours at 255 gives -506 >> 3 = -64, hence the clamp.
    const int sum = 4 * (other_above[x] + other_below[x]) + 2 * own[x] - own_above[x] - own_below[x] + 4;
    out[x] = static_cast<uint8_t>(std::clamp(sum >> 3, 0, 255));
  }
}

void DeinterlacePlane(uint8_t* dst, int dst_linesize, const uint8_t* src, int src_linesize, int bytes, int rows) {
  const auto line = [&](int y) { return src + static_cast<ptrdiff_t>(y) * src_linesize; };
  for (int y = 0; y < rows; ++y) {
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dst_linesize;
    // A one-row plane has no line of the other field to blend from, so it is copied.
    if (y % 2 == 0 || rows < 2) {
      std::memcpy(out, line(y), static_cast<size_t>(bytes));
      continue;
    }
    const int other_above = y - 1;
    const int other_below = y + 1 < rows ? y + 1 : y - 1;
    const int own_above = y >= 2 ? y - 2 : y;
    const int own_below = y + 2 < rows ? y + 2 : y;
    BlendLine(out, line(own_above), line(other_above), line(y), line(other_below), line(own_below), bytes);
  }
}

}  // namespace

bool CanDeinterlace(AVPixelFormat format) {
  const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(format);
  if (!desc || desc->nb_components == 0) return false;
  if (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)) return false;
  for (int c = 0; c < desc->nb_components; ++c)
    if (desc->comp[c].depth != 8 || desc->comp[c].shift != 0 || desc->comp[c].offset >= desc->comp[c].step ||
        desc->comp[c].step > 4)
      return false;
  return true;
}

int DeinterlacePicture(uint8_t* const dst[4], const int dst_linesize[4], const uint8_t* const src[4],
                       const int src_linesize[4], AVPixelFormat format, int width, int height) {
  if (width < 1 || height < 1 || !CanDeinterlace(format)) return AVERROR(EINVAL);
  int bytes[4] = {0, 0, 0, 0};
  if (ff::av_image_fill_linesizes(bytes, format, width) < 0) return AVERROR(EINVAL);
  const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(format);
  for (int plane = 0; plane < 4; ++plane) {
    if (bytes[plane] <= 0 || !src[plane] || !dst[plane]) continue;
    // Subsampled chroma rounds up: height 5 with a shift of 1 gives 3 rows.
    const int rows = (plane == 1 || plane == 2) ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
    DeinterlacePlane(dst[plane], dst_linesize[plane], src[plane], src_linesize[plane], bytes[plane], rows);
  }
  return 0;
}

}  // namespace tessivane
