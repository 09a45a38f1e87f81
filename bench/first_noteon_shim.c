/* SPDX-License-Identifier: MIT */
/* Preloaded into a player (LD_PRELOAD) by bench/startup.py: writes the CLOCK_MONOTONIC time
   of the first fluid_synth_noteon, in nanoseconds, to $FIRST_NOTEON_FILE, then passes the
   call on to FluidSynth. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef int (*noteon_fn)(void*, int, int, int);

int fluid_synth_noteon(void* synth, int chan, int key, int vel) {
  static int seen;
  if (!seen) {
    seen = 1;
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    const char* path = getenv("FIRST_NOTEON_FILE");
    FILE* f = path ? fopen(path, "w") : NULL;
    if (f) {
      fprintf(f, "%lld\n", (long long)t.tv_sec * 1000000000LL + t.tv_nsec);
      fclose(f);
    }
  }
  noteon_fn real = (noteon_fn)dlsym(RTLD_NEXT, "fluid_synth_noteon");
  if (!real) { /* FluidSynth came with a plugin, outside the global scope */
    void* lib = dlopen("libfluidsynth.so.3", RTLD_NOW | RTLD_NOLOAD);
    real = lib ? (noteon_fn)dlsym(lib, "fluid_synth_noteon") : NULL;
  }
  return real(synth, chan, key, vel);
}
