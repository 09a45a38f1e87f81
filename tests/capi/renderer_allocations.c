/* SPDX-License-Identifier: MIT */
/* Counts the allocations of a renderer's reads over a whole song: none once it has started,
 * but those of the OpenMP runtime, which a FluidSynth built with OpenMP (Debian's) opens a
 * parallel region in on every block it mixes, and which allocates the team of a region of one
 * thread each time (it keeps a team of several). Those are counted apart and shown. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <quavlo/quavlo.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* glibc's own allocator, under the names this file takes over for the whole process (the
 * library, FluidSynth and glib included). */
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* p, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* p);

static volatile int counting;
static volatile long allocations;
static volatile long openmp_allocations;

/* Counts an allocation made from code at caller. */
static void tally(const void* caller) {
  Dl_info info;
  if (dladdr(caller, &info) && info.dli_fname && strstr(info.dli_fname, "libgomp"))
    ++openmp_allocations;
  else
    ++allocations;
}
#define COUNT()                         \
  if (counting) {                       \
    counting = 0;                       \
    tally(__builtin_return_address(0)); \
    counting = 1;                       \
  }

void* malloc(size_t size) {
  COUNT()
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  COUNT()
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  COUNT()
  return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
  COUNT()
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  COUNT()
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** p, size_t alignment, size_t size) {
  COUNT()
  *p = __libc_memalign(alignment, size);
  return *p ? 0 : 12;
}
void free(void* p) {
  __libc_free(p);
}

/* A song with notes, program changes, controllers, bends and tempo changes all through. */
static const char song_text[] =
    "allocations\r\n"
    "@0 L12 C E G > C < G E T80 C D E F G A B > C | @24 $30 O2 L24 C G C G T120 | "
    "@40 X40 L6 C C C C E E E E G G G G";

int main(void) {
  quavlo_song* song = NULL;
  quavlo_renderer* renderer = NULL;
  quavlo_render_settings settings;
  quavlo_error error;
  static float block[2 * 512];
  static int16_t block16[2 * 512];
  long reads = 0;
  size_t n;
  if (!quavlo_has_synth()) {
    printf("no synth: nothing to count\n");
    return 0;
  }
  if (quavlo_song_load(song_text, sizeof song_text - 1, &song, &error) != QUAVLO_OK) {
    fprintf(stderr, "load: %s\n", error.message);
    return 1;
  }
  quavlo_render_settings_init(&settings);
  settings.normalize = 0;
  settings.cores = 1;
  if (quavlo_renderer_new(song, NULL, &settings, &renderer, &error) != QUAVLO_OK) {
    fprintf(stderr, "renderer: %s\n", error.message);
    return error.status == QUAVLO_ERROR_RENDER ? 0 : 1; /* no soundfont: skipped */
  }
  /* The first read starts the synth. */
  quavlo_renderer_read_float(renderer, 512, block);
  counting = 1;
  do {
    n = quavlo_renderer_read_float(renderer, 512, block);
    ++reads;
    if (n == 512) n = quavlo_renderer_read_s16(renderer, 512, block16), ++reads;
  } while (n == 512);
  counting = 0;
  printf(
      "%ld reads of 512 frames over %lld frames: %ld allocations (and %ld in the OpenMP "
      "runtime)\n",
      reads, (long long)quavlo_renderer_frames(renderer), allocations, openmp_allocations);
  quavlo_renderer_free(renderer);
  quavlo_song_free(song);
  return allocations == 0 && reads > 100 ? 0 : 1;
}
