/* A library for the tests that lacks the "Process" entry point. */
#include "tessivane/framehook.h"

int Configure(void** ctxp, int argc, char* argv[]) {
  (void)ctxp;
  (void)argc;
  (void)argv;
  return 0;
}
