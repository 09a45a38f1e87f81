/* SPDX-License-Identifier: MIT */
/* A host that plays a song through SDL2's audio callback, reading the library's renderer. */
/*
 * sdl_host SONG [GAIN_DB]
 *
 * The audio device asks for the next 512 frames in its own thread; the callback reads them
 * from the renderer, which allocates nothing and takes no lock, and tells the main thread
 * once the song and its tail are over. The "!M" boxes the song shows are counted in the
 * callback and printed by the main thread (a callback does no I/O). With SDL's disk driver
 * (SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=out.raw) the frames go to a file, the same as
 * quavlo --render --normalize off --jobs 1 --gain GAIN_DB writes.
 */
#include <SDL.h>
#include <quavlo/quavlo.h>
#include <stdio.h>
#include <stdlib.h>

typedef struct host {
  quavlo_renderer* renderer;
  SDL_sem* over;      /* posted once, when the song's frames are all read */
  int done;           /* set by the callback alone */
  SDL_atomic_t boxes; /* "!M" boxes heard */
} host;

/* The device's thread: the next frames, then silence. */
static void fill(void* user, Uint8* stream, int bytes) {
  host* h = (host*)user;
  const size_t frames = (size_t)bytes / (2 * sizeof(int16_t));
  size_t i;
  const size_t got = quavlo_renderer_read_s16(h->renderer, frames, (int16_t*)(void*)stream);
  for (i = 0; i < quavlo_renderer_event_count(h->renderer); ++i) {
    quavlo_event event;
    if (quavlo_renderer_event(h->renderer, i, &event, NULL) && event.kind == QUAVLO_EVENT_TEXT)
      SDL_AtomicAdd(&h->boxes, 1);
  }
  if (got < frames && !h->done) {
    h->done = 1;
    SDL_SemPost(h->over);
  }
}

static char* read_file(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  char* bytes = NULL;
  long n;
  if (!f) return NULL;
  if (fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
    bytes = (char*)malloc((size_t)n + 1);
    if (bytes && fread(bytes, 1, (size_t)n, f) != (size_t)n) {
      free(bytes);
      bytes = NULL;
    }
    *size = (size_t)n;
  }
  fclose(f);
  return bytes;
}

int main(int argc, char** argv) {
  quavlo_error error;
  quavlo_song* song = NULL;
  quavlo_render_settings settings;
  SDL_AudioSpec want, have;
  SDL_AudioDeviceID device;
  host h;
  size_t size = 0;
  char* bytes;
  int status = 1;
  if (argc < 2) {
    fprintf(stderr, "usage: %s SONG [GAIN_DB]\n", argv[0]);
    return 2;
  }
  bytes = read_file(argv[1], &size);
  if (!bytes) {
    fprintf(stderr, "%s: cannot read the file\n", argv[1]);
    return 1;
  }
  if (quavlo_song_load(bytes, size, &song, &error) != QUAVLO_OK) {
    fprintf(stderr, "%s:%d:%d: error: %s\n", argv[1], error.line, error.column, error.message);
    free(bytes);
    return 1;
  }
  free(bytes);
  quavlo_render_settings_init(&settings);
  settings.normalize = 0; /* a stream has no peak to set: a fixed gain instead */
  settings.gain_db = argc > 2 ? atof(argv[2]) : 0;
  settings.cores = 1; /* the whole read on the device's thread */
  h.done = 0;
  SDL_AtomicSet(&h.boxes, 0);
  /* Made before the device starts: it plays the song offline and loads the soundfont. */
  if (quavlo_renderer_new(song, NULL, &settings, &h.renderer, &error) != QUAVLO_OK) {
    fprintf(stderr, "%s: %s\n", argv[1], error.message);
    quavlo_song_free(song);
    return 1;
  }
  quavlo_song_free(song);
  if (SDL_Init(SDL_INIT_AUDIO) != 0) {
    fprintf(stderr, "SDL: %s\n", SDL_GetError());
    quavlo_renderer_free(h.renderer);
    return 1;
  }
  SDL_zero(want);
  want.freq = quavlo_renderer_sample_rate(h.renderer);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 512;
  want.callback = fill;
  want.userdata = &h;
  h.over = SDL_CreateSemaphore(0);
  /* No changes allowed: SDL converts to the device's format if it must. */
  device = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0);
  if (!h.over || device == 0) {
    fprintf(stderr, "SDL: %s\n", SDL_GetError());
  } else {
    printf("playing %s: %lld frames at %d Hz through %s\n", argv[1],
           (long long)quavlo_renderer_frames(h.renderer), have.freq, SDL_GetCurrentAudioDriver());
    SDL_PauseAudioDevice(device, 0);
    SDL_SemWait(h.over);
    /* The callback no longer runs once the device is closed: then the renderer may go. */
    SDL_CloseAudioDevice(device);
    printf("done: %d \"!M\" boxes heard\n", SDL_AtomicGet(&h.boxes));
    status = 0;
  }
  if (h.over) SDL_DestroySemaphore(h.over);
  quavlo_renderer_free(h.renderer);
  SDL_Quit();
  return status;
}
