/*
 * Example frame-hook module: draws a filled box into every picture.
 *
 * Usage: -vhook PATH/libtessivane_box.so|X|Y|WIDTH|HEIGHT[|COLOUR]
 *
 * X, Y: the box's top-left corner in pixels; WIDTH, HEIGHT: its size in pixels (decimal). COLOUR:
 * 0xRRGGBB or #RRGGBB (hexadecimal) or a decimal number, white when left out. The box is clipped
 * to the picture. YUV pictures get the colour converted with the BT.601 matrix in the picture's
 * range; chroma samples are painted where the box covers any part of them. Pictures of formats
 * the module does not know pass unchanged.
 */
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "HookPixels.h"
#include "tessivane/framehook.h"

typedef struct BoxContext {
  int x, y, w, h;
  int r, g, b;
} BoxContext;

static int ParseInt(const char* text, long base, long* out) {
  char* end = NULL;
  errno = 0;
  const long v = strtol(text, &end, (int)base);
  if (errno || end == text || *end != '\0') return 0;
  *out = v;
  return 1;
}

static int ParseColour(const char* text, long* out) {
  if (text[0] == '#') return ParseInt(text + 1, 16, out) && *out >= 0 && *out <= 0xFFFFFF;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return ParseInt(text + 2, 16, out) && *out >= 0 && *out <= 0xFFFFFF;
  return ParseInt(text, 10, out) && *out >= 0 && *out <= 0xFFFFFF;
}

int Configure(void** ctxp, int argc, char* argv[]) {
  if (argc < 5 || argc > 6) {
    fprintf(stderr, "box hook: expected X|Y|WIDTH|HEIGHT[|COLOUR]\n");
    return -1;
  }
  long v[4];
  for (int i = 0; i < 4; ++i) {
    if (!ParseInt(argv[i + 1], 10, &v[i]) || v[i] < (i < 2 ? -1000000 : 0) || v[i] > 1000000) {
      fprintf(stderr, "box hook: bad number \"%s\"\n", argv[i + 1]);
      return -1;
    }
  }
  long colour = 0xFFFFFF;
  if (argc == 6 && !ParseColour(argv[5], &colour)) {
    fprintf(stderr, "box hook: bad colour \"%s\"\n", argv[5]);
    return -1;
  }
  BoxContext* box = (BoxContext*)calloc(1, sizeof *box);
  if (!box) return -1;
  box->x = (int)v[0];
  box->y = (int)v[1];
  box->w = (int)v[2];
  box->h = (int)v[3];
  box->r = (int)((colour >> 16) & 0xFF);
  box->g = (int)((colour >> 8) & 0xFF);
  box->b = (int)(colour & 0xFF);
  *ctxp = box;
  return 0;
}

/* Fills columns [x0, x1) of rows [y0, y1) of one plane with one byte value. */
static void FillPlane(uint8_t* plane, int linesize, int x0, int y0, int x1, int y1, uint8_t value) {
  if (x1 <= x0) return;
  for (int y = y0; y < y1; ++y) memset(plane + (ptrdiff_t)y * linesize + x0, value, (size_t)(x1 - x0));
}

static int Min(int a, int b) { return a < b ? a : b; }
static int Max(int a, int b) { return a > b ? a : b; }

void Process(void* ctx, TessivaneHookPicture* picture, int pix_fmt, int width, int height, int64_t pts) {
  (void)pts;
  const BoxContext* box = (const BoxContext*)ctx;
  HookLayout layout;
  if (!box || !picture || !HookLayoutOf(pix_fmt, &layout)) return;
  const int x0 = Max(box->x, 0), y0 = Max(box->y, 0);
  const int x1 = Min(box->x + box->w, width), y1 = Min(box->y + box->h, height);
  if (x1 <= x0 || y1 <= y0) return;
  if (layout.step) {
    for (int y = y0; y < y1; ++y) {
      uint8_t* p = picture->data[0] + (ptrdiff_t)y * picture->linesize[0] + (ptrdiff_t)x0 * layout.step;
      for (int x = x0; x < x1; ++x, p += layout.step) {
        p[layout.r] = (uint8_t)box->r;
        p[layout.g] = (uint8_t)box->g;
        p[layout.b] = (uint8_t)box->b;
      }
    }
    return;
  }
  /* BT.601 in fixed point (x 65536). */
  const int r = box->r, g = box->g, b = box->b;
  int yv, uv, vv;
  if (layout.full_range) {
    yv = (19595 * r + 38470 * g + 7471 * b + 32768) >> 16;
    uv = ((-11059 * r - 21709 * g + 32768 * b + 32768) >> 16) + 128;
    vv = ((32768 * r - 27439 * g - 5329 * b + 32768) >> 16) + 128;
  } else {
    yv = ((16829 * r + 33039 * g + 6416 * b + 32768) >> 16) + 16;
    uv = ((-9714 * r - 19071 * g + 28784 * b + 32768) >> 16) + 128;
    vv = ((28784 * r - 24103 * g - 4681 * b + 32768) >> 16) + 128;
  }
  FillPlane(picture->data[0], picture->linesize[0], x0, y0, x1, y1, (uint8_t)HookClamp(yv));
  if (layout.gray) return;
  const int sw = layout.chroma_w, sh = layout.chroma_h;
  const int cx0 = x0 >> sw, cy0 = y0 >> sh;
  const int cx1 = HookChromaSize(x1, sw), cy1 = HookChromaSize(y1, sh);
  FillPlane(picture->data[1], picture->linesize[1], cx0, cy0, cx1, cy1, (uint8_t)HookClamp(uv));
  FillPlane(picture->data[2], picture->linesize[2], cx0, cy0, cx1, cy1, (uint8_t)HookClamp(vv));
}

void Release(void* ctx) { free(ctx); }
