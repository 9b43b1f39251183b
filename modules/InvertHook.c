/*
 * Example frame-hook module: turns every picture into its negative.
 *
 * Usage: -vhook PATH/libtessivane_invert.so   (no words)
 *
 * YUV pictures are inverted in YUV: luma mirrored inside its range (16..235 for the video range,
 * 0..255 for the full range) and both colour differences negated around 128, which is the same as
 * inverting R, G and B. Packed RGB pictures invert their three colour bytes. Pictures of other
 * formats pass unchanged.
 */
#include <stddef.h>
#include <stdint.h>

#include "HookPixels.h"
#include "tessivane/framehook.h"

static void InvertRows(uint8_t* row, int linesize, int bytes, int rows, int sum) {
  for (int y = 0; y < rows; ++y, row += linesize)
    for (int x = 0; x < bytes; ++x) row[x] = (uint8_t)HookClamp(sum - row[x]);
}

void Process(void* ctx, TessivaneHookPicture* picture, int pix_fmt, int width, int height, int64_t pts) {
  (void)ctx;
  (void)pts;
  HookLayout layout;
  if (!picture || width <= 0 || height <= 0 || !HookLayoutOf(pix_fmt, &layout)) return;
  if (layout.step) {
    for (int y = 0; y < height; ++y) {
      uint8_t* p = picture->data[0] + (ptrdiff_t)y * picture->linesize[0];
      for (int x = 0; x < width; ++x, p += layout.step) {
        p[layout.r] = (uint8_t)(255 - p[layout.r]);
        p[layout.g] = (uint8_t)(255 - p[layout.g]);
        p[layout.b] = (uint8_t)(255 - p[layout.b]);
      }
    }
    return;
  }
  InvertRows(picture->data[0], picture->linesize[0], width, height, layout.full_range ? 255 : 16 + 235);
  if (layout.gray) return;
  const int cw = HookChromaSize(width, layout.chroma_w);
  const int ch = HookChromaSize(height, layout.chroma_h);
  InvertRows(picture->data[1], picture->linesize[1], cw, ch, 256);
  InvertRows(picture->data[2], picture->linesize[2], cw, ch, 256);
}
