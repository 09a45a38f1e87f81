// SPDX-License-Identifier: MIT
/* A host that links FluidSynth and sets its log: a render through the library leaves the
 * host's log functions as they were.  quavlo_log_host SONG SOUNDFONT; exits 0 when they are. */
#include <fluidsynth.h>
#include <quavlo/quavlo.h>
#include <stdio.h>
#include <stdlib.h>

static int logged = 0;

static void host_log(int level, const char* message, void* data) {
  (void)level;
  (void)message;
  (void)data;
  ++logged;
}

int main(int argc, char** argv) {
  static char bytes[1 << 16];
  quavlo_song* song = NULL;
  quavlo_output* output = NULL;
  quavlo_render_settings settings;
  quavlo_error error;
  size_t size;
  int level;
  int faults = 0;
  FILE* f;
  if (argc != 3) return 2;
  f = fopen(argv[1], "rb");
  if (!f) return 2;
  size = fread(bytes, 1, sizeof bytes, f);
  fclose(f);
  for (level = 0; level < LAST_LOG_LEVEL; ++level) fluid_set_log_function(level, host_log, &logged);
  if (quavlo_song_load(bytes, size, &song, &error) != QUAVLO_OK) return 2;
  quavlo_render_settings_init(&settings);
  settings.soundfont = argv[2];
  settings.sample_rate = 8000;
  settings.tail_seconds = 0;
  if (quavlo_render_pcm(song, NULL, &settings, &output, &error) != QUAVLO_OK) {
    printf("render: %s\n", error.message);
    return 1;
  }
  quavlo_output_free(output);
  quavlo_song_free(song);
  for (level = 0; level < LAST_LOG_LEVEL; ++level) {
    if (fluid_set_log_function(level, NULL, NULL) != host_log) {
      printf("level %d: the host's log function is gone after a render\n", level);
      ++faults;
    }
  }
  return faults ? 1 : 0;
}
