/* A stand-in for one FFmpeg library: exports every entry point the program binds for the
 * library chosen by FAKE_LIB_CODEC / _FORMAT / _UTIL / _SCALE / _RESAMPLE / _FILTER, generated from the
 * same list the loader reads, so it stays in step. Each export returns FAKE_MARKER, which lets
 * a test tell these files from the real ones (avcodec_version(), av_log_get_level() ...).
 * Compiling with -Dname=other renames an entry point, so the file lacks it. */

#define FAKE_EXPORT(n) \
  __attribute__((visibility("default"))) unsigned long n(void) { return FAKE_MARKER; }

#ifdef FAKE_LIB_CODEC
#define FAKE_CODEC(n) FAKE_EXPORT(n)
#else
#define FAKE_CODEC(n)
#endif
#ifdef FAKE_LIB_FORMAT
#define FAKE_FORMAT(n) FAKE_EXPORT(n)
#else
#define FAKE_FORMAT(n)
#endif
#ifdef FAKE_LIB_UTIL
#define FAKE_UTIL(n) FAKE_EXPORT(n)
#else
#define FAKE_UTIL(n)
#endif
#ifdef FAKE_LIB_SCALE
#define FAKE_SCALE(n) FAKE_EXPORT(n)
#else
#define FAKE_SCALE(n)
#endif
#ifdef FAKE_LIB_RESAMPLE
#define FAKE_RESAMPLE(n) FAKE_EXPORT(n)
#else
#define FAKE_RESAMPLE(n)
#endif

#ifdef FAKE_LIB_FILTER
#define FAKE_FILTER(n) FAKE_EXPORT(n)
#else
#define FAKE_FILTER(n)
#endif

#define FF_ENTRY(lib, name) FAKE_##lib(name)
#include "medialib/EntryPoints.inc"

#if defined(FAKE_LIB_CODEC) && defined(FAKE_CODEC_NEEDS_UTIL)
/* The utility library's log level as the codec library sees it: tells which utility library
 * the dynamic loader gave it. */
extern unsigned long av_log_get_level(void);
__attribute__((visibility("default"))) unsigned long fake_codec_util_level(void) { return av_log_get_level(); }
#endif
