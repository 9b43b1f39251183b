/*
 * Quorvell Tessivane frame-hook modules.
 *
 * A frame-hook module is a shared library that looks at or changes every decoded video picture of
 * a conversion before it is encoded. It is loaded with the engine option "vhook", whose value is
 * the module file followed by the module's own words, separated by "|" (or by blanks when the
 * value has no "|"):
 *
 *     -vhook /usr/lib/tessivane/libtessivane_box.so|10|20|64|48|0xFF0000
 *
 * A module file is loaded once per process; every "vhook" option gives the module a context of
 * its own. The module exports, with C linkage, the entry points below under the names "Configure",
 * "Process" and "Release":
 *
 *   Configure  optional; required when the option carries words after the file name. Called
 *              once when the option is given, with the context slot (initially NULL) to fill,
 *              the word count and the words; argv[0] is the module file as written in the
 *              option, and at most 64 words are passed. The words stay valid only during the
 *              call. Return 0 on success; any other value refuses the option.
 *   Process    required. Called for each picture that is hooked, on the conversion's worker
 *              thread, with the context from Configure (NULL when there is no Configure). The
 *              picture may be changed in place; its planes must not be replaced. Pictures of
 *              one conversion arrive one at a time, in presentation order, but a module loaded
 *              by several conversions that run at once is called from several threads (each
 *              with its own context).
 *   Release    optional. Called once when the conversion's engine frees its resources; frees
 *              the context.
 *
 * The picture is in the decoder's pixel format: `pix_fmt` is an `enum AVPixelFormat` value of the
 * libavutil the program runs with (libavutil/pixfmt.h; AV_PIX_FMT_YUV420P is 0). The planes hold
 * `height` rows of the plane's own height (chroma planes of subsampled formats have fewer rows).
 * `pts` is the picture's presentation time in microseconds.
 */
#ifndef TESSIVANE_FRAMEHOOK_H
#define TESSIVANE_FRAMEHOOK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Version of this interface; modules may check it with TESSIVANE_FRAMEHOOK_VERSION. */
#define TESSIVANE_FRAMEHOOK_VERSION 1

/* At most this many words (module file included) reach Configure. */
#define TESSIVANE_FRAMEHOOK_MAX_ARGS 64

/* One picture: four plane pointers and four line sizes (bytes from one row to the next). */
typedef struct TessivaneHookPicture {
  uint8_t* data[4];
  int linesize[4];
} TessivaneHookPicture;

typedef int (*TessivaneHookConfigure)(void** ctxp, int argc, char* argv[]);
typedef void (*TessivaneHookProcess)(void* ctx, TessivaneHookPicture* picture, int pix_fmt, int width, int height,
                                     int64_t pts);
typedef void (*TessivaneHookRelease)(void* ctx);

/* Modules built with hidden symbol visibility still export the three entry points. */
#if defined(__GNUC__)
#define TESSIVANE_HOOK_EXPORT __attribute__((visibility("default")))
#else
#define TESSIVANE_HOOK_EXPORT
#endif

/* Prototypes for modules to define (names as the loader looks them up). */
TESSIVANE_HOOK_EXPORT int Configure(void** ctxp, int argc, char* argv[]);
TESSIVANE_HOOK_EXPORT void Process(void* ctx, TessivaneHookPicture* picture, int pix_fmt, int width, int height,
                                   int64_t pts);
TESSIVANE_HOOK_EXPORT void Release(void* ctx);

#ifdef __cplusplus
}
#endif

#endif /* TESSIVANE_FRAMEHOOK_H */
