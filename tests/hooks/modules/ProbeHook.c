/* A frame-hook module for the tests: records how the loader and the picture step call it. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "tessivane/framehook.h"

/* Puts the mark of default visibility on the accessors, so a test can look them up by name even in
   a build that hides symbols. */
#define PROBE_EXPORT __attribute__((visibility("default")))
#define PROBE_MAX_PTS 256

static int configure_calls, last_argc, process_calls, release_calls;
static char last_words[4096];
static int64_t pts_seen[PROBE_MAX_PTS];

int Configure(void** ctxp, int argc, char* argv[]) {
  ++configure_calls;
  last_argc = argc;
  last_words[0] = '\0';
  for (int i = 0; i < argc; ++i) {
    /* The last argument of strncat is the room left without the terminator, so words past 4095
       characters are cut off. Words "a" and "b" are stored as "a|b". */
    if (i) strncat(last_words, "|", sizeof last_words - strlen(last_words) - 1);
    strncat(last_words, argv[i], sizeof last_words - strlen(last_words) - 1);
  }
  if (argv[argc] != NULL) return 2; /* the word list must end with a null pointer */
  if (argc > 1 && strcmp(argv[1], "fail") == 0) return 1;
  /* Process accepts only a context holding 42, and Release frees it. */
  int* context = (int*)malloc(sizeof *context);
  if (!context) return 1;
  *context = 42;
  *ctxp = context;
  return 0;
}

void Process(void* ctx, TessivaneHookPicture* picture, int pix_fmt, int width, int height, int64_t pts) {
  (void)pix_fmt;
  (void)width;
  (void)height;
  if (!ctx || *(int*)ctx != 42) return;
  /* The index is the count before this call, so the first picture lands in slot 0. Calls after the
     256th are counted but their pts is not kept. */
  if (process_calls < PROBE_MAX_PTS) pts_seen[process_calls] = pts;
  ++process_calls;
  picture->data[0][0] = (uint8_t)(picture->data[0][0] + 1);
}

void Release(void* ctx) {
  ++release_calls;
  free(ctx);
}

PROBE_EXPORT void ProbeHookReset(void) {
  configure_calls = last_argc = process_calls = release_calls = 0;
  last_words[0] = '\0';
}
PROBE_EXPORT int ProbeHookConfigureCalls(void) { return configure_calls; }
PROBE_EXPORT int ProbeHookLastArgc(void) { return last_argc; }
PROBE_EXPORT const char* ProbeHookLastWords(void) { return last_words; }
PROBE_EXPORT int ProbeHookProcessCalls(void) { return process_calls; }
PROBE_EXPORT int ProbeHookReleaseCalls(void) { return release_calls; }
/* An index is meaningful only below ProbeHookProcessCalls(), because a reset leaves the array as
   it is. */
PROBE_EXPORT int64_t ProbeHookPts(int i) { return i >= 0 && i < PROBE_MAX_PTS ? pts_seen[i] : -1; }
