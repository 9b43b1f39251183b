/*
 * Picture layout helpers shared by the example frame-hook modules: which pixel formats they
 * understand and where each colour component lives. Only the enumeration of libavutil/pixfmt.h is
 * used; the modules call no library function.
 */
#ifndef TESSIVANE_MODULES_HOOKPIXELS_H
#define TESSIVANE_MODULES_HOOKPIXELS_H

#include <libavutil/pixfmt.h>

/* How a picture of one pixel format is laid out. */
typedef struct HookLayout {
  int planar;     /* 1: Y, U, V in planes 0, 1, 2; 0: one packed plane */
  int full_range; /* YUV with the full 0..255 range (the JPEG formats) */
  int chroma_w;   /* log2 of the horizontal chroma subsampling (planar YUV) */
  int chroma_h;   /* log2 of the vertical chroma subsampling (planar YUV) */
  int gray;       /* luma only */
  int step;       /* packed: bytes per pixel */
  int r, g, b;    /* packed: byte offsets of red, green and blue inside a pixel */
} HookLayout;

/* Fills *out for a format the modules handle; returns 0 for any other format. */
static inline int HookLayoutOf(int pix_fmt, HookLayout* out) {
  static const HookLayout none = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  *out = none;
  switch (pix_fmt) {
    case AV_PIX_FMT_YUVJ420P:
      out->full_range = 1; /* fall through */
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVA420P:
      out->planar = 1;
      out->chroma_w = 1;
      out->chroma_h = 1;
      return 1;
    case AV_PIX_FMT_YUVJ422P:
      out->full_range = 1; /* fall through */
    case AV_PIX_FMT_YUV422P:
      out->planar = 1;
      out->chroma_w = 1;
      return 1;
    case AV_PIX_FMT_YUVJ444P:
      out->full_range = 1; /* fall through */
    case AV_PIX_FMT_YUV444P:
      out->planar = 1;
      return 1;
    case AV_PIX_FMT_YUVJ440P:
      out->full_range = 1; /* fall through */
    case AV_PIX_FMT_YUV440P:
      out->planar = 1;
      out->chroma_h = 1;
      return 1;
    case AV_PIX_FMT_YUV410P:
      out->planar = 1;
      out->chroma_w = 2;
      out->chroma_h = 2;
      return 1;
    case AV_PIX_FMT_YUV411P:
      out->planar = 1;
      out->chroma_w = 2;
      return 1;
    case AV_PIX_FMT_GRAY8:
      out->gray = 1;
      out->full_range = 1;
      return 1;
    case AV_PIX_FMT_RGB24:
      out->step = 3;
      out->r = 0;
      out->g = 1;
      out->b = 2;
      return 1;
    case AV_PIX_FMT_BGR24:
      out->step = 3;
      out->r = 2;
      out->g = 1;
      out->b = 0;
      return 1;
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_RGB0:
      out->step = 4;
      out->r = 0;
      out->g = 1;
      out->b = 2;
      return 1;
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_BGR0:
      out->step = 4;
      out->r = 2;
      out->g = 1;
      out->b = 0;
      return 1;
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_0RGB:
      out->step = 4;
      out->r = 1;
      out->g = 2;
      out->b = 3;
      return 1;
    case AV_PIX_FMT_ABGR:
    case AV_PIX_FMT_0BGR:
      out->step = 4;
      out->r = 3;
      out->g = 2;
      out->b = 1;
      return 1;
    default:
      return 0;
  }
}

static inline int HookClamp(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

/* Chroma planes of subsampled formats: the size rounded up, as the libraries lay them out. */
static inline int HookChromaSize(int size, int shift) { return (size + (1 << shift) - 1) >> shift; }

#endif
