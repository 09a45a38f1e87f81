// The C API over the core: handles, statuses and errors; no exception leaves a function here.
#include "include/quavlo/quavlo.h"

extern "C" {

const char* quavlo_version(void) {
  return QUAVLO_VERSION_TEXT;
}

int quavlo_version_number(void) {
  return QUAVLO_VERSION_MAJOR * 10000 + QUAVLO_VERSION_MINOR * 100 + QUAVLO_VERSION_PATCH;
}

int quavlo_has_synth(void) {
#ifdef QUAVLO_WITH_SYNTH
  return 1;
#else
  return 0;
#endif
}

}  // extern "C"
