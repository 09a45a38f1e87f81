// SPDX-License-Identifier: MIT
/* A host of the library that runs short of memory: quavlo_memory_host HEADROOM_KIB SONG [SOUNDFONT]
 *
 * Limits its address space (RLIMIT_AS) to what it has mapped now plus HEADROOM_KIB, then calls
 * every entry point that takes memory on the song (and renders it with the soundfont, when one
 * is named and the library has the synth). Prints a line "CALL STATUS" for each call. Exits 0
 * when every call gave QUAVLO_OK or QUAVLO_ERROR_MEMORY, 1 when one gave anything else; the
 * library must never end it (a signal, or an exit of its own). */
#define _POSIX_C_SOURCE 200809L
#include <quavlo/quavlo.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

static int unexpected = 0;

/* The call gave wanted or ran out of memory. */
static void expect(const char* call, quavlo_status status, quavlo_status wanted,
                   const quavlo_error* error) {
  printf("%s %s\n", call, quavlo_status_name(status));
  if (status != wanted && status != QUAVLO_ERROR_MEMORY) {
    printf("  %s\n", error->message);
    ++unexpected;
  }
}

static void report(const char* call, quavlo_status status, const quavlo_error* error) {
  expect(call, status, QUAVLO_OK, error);
}

/* The address space mapped now, in bytes. */
static unsigned long long mapped_now(void) {
  unsigned long long pages = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  if (fscanf(statm, "%llu", &pages) != 1) pages = 0;
  fclose(statm);
  return pages * (unsigned long long)sysconf(_SC_PAGESIZE);
}

static unsigned char* read_file(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  unsigned char* bytes;
  long n;
  if (!file) return NULL;
  fseek(file, 0, SEEK_END);
  n = ftell(file);
  fseek(file, 0, SEEK_SET);
  bytes = malloc(n > 0 ? (size_t)n : 1);
  *size = bytes ? fread(bytes, 1, (size_t)n, file) : 0;
  fclose(file);
  return bytes;
}

/* Every event through the trace line, as a host that prints the trace makes it. */
static void trace_event(void* user, const quavlo_event* event) {
  char line[256];
  *(size_t*)user += quavlo_trace_line(event, line, sizeof line);
}

static int write_nothing(void* user, uint64_t offset, const void* bytes, size_t size) {
  (void)user;
  (void)offset;
  (void)bytes;
  (void)size;
  return 0;
}

static void play(const quavlo_song* song) {
  quavlo_player* player = NULL;
  quavlo_error error;
  quavlo_event event;
  quavlo_status status;
  size_t traced = 0;
  status = quavlo_player_new(song, NULL, &player, &error);
  report("player_new", status, &error);
  if (status != QUAVLO_OK) return;
  quavlo_player_set_callback(player, trace_event, &traced);
  report("player_run", quavlo_player_run(player, &error), &error);
  quavlo_player_free(player);

  status = quavlo_player_new(song, NULL, &player, &error);
  report("player_new", status, &error);
  if (status != QUAVLO_OK) return;
  do {
    status = quavlo_player_step(player, &error);
    while (quavlo_player_next_event(player, &event)) traced += event.text_size;
  } while (status == QUAVLO_OK && quavlo_player_end(player) == QUAVLO_END_NONE);
  report("player_step", status, &error);
  if (status == QUAVLO_OK) {
    int line = 0;
    int column = 0;
    quavlo_player_voice_place(player, 0, &line, &column);
  }
  quavlo_player_free(player);
}

/* A renderer of the song read a little, sought and read again; then one with the soundfont
 * held in memory. */
static void renderer(const quavlo_song* song, quavlo_render_settings* settings) {
  quavlo_renderer* r = NULL;
  quavlo_soundfont* font = NULL;
  quavlo_error error;
  quavlo_status status;
  static int16_t block[2 * 256];
  status = quavlo_renderer_new(song, NULL, settings, &r, &error);
  report("renderer_new", status, &error);
  if (status == QUAVLO_OK) {
    quavlo_renderer_read_s16(r, 256, block);
    report("renderer_seek_ms", quavlo_renderer_seek_ms(r, 10, &error), &error);
    quavlo_renderer_read_s16(r, 256, block);
    report("renderer_seek_section", quavlo_renderer_seek_section(r, 0, &error), &error);
    quavlo_renderer_read_s16(r, 256, block);
    quavlo_renderer_free(r);
  }
  status = quavlo_soundfont_load(settings->soundfont, &font, &error);
  report("soundfont_load", status, &error);
  if (status == QUAVLO_OK) {
    settings->soundfont_handle = font;
    status = quavlo_renderer_new(song, NULL, settings, &r, &error);
    report("renderer_new_memory", status, &error);
    quavlo_soundfont_free(font);
    if (status == QUAVLO_OK) quavlo_renderer_read_s16(r, 256, block);
    quavlo_renderer_free(r);
    settings->soundfont_handle = NULL;
  }
}

static void tools(const quavlo_song* song, const char* soundfont) {
  quavlo_output* output = NULL;
  quavlo_error error;
  int64_t ms = 0;
  report("song_length_ms", quavlo_song_length_ms(song, NULL, &ms, &error), &error);
  report("export_smf", quavlo_export_smf(song, NULL, &output, &error), &error);
  quavlo_output_free(output);
  output = NULL;
  report("export_smf_write",
         quavlo_export_smf_write(song, NULL, NULL, write_nothing, NULL, &output, &error), &error);
  quavlo_output_free(output);
  output = NULL;
  report("roll_svg", quavlo_roll_svg(song, NULL, &output, &error), &error);
  quavlo_output_free(output);
  output = NULL;
  if (soundfont && quavlo_has_synth()) {
    quavlo_render_settings settings;
    quavlo_render_settings_init(&settings);
    settings.soundfont = soundfont;
    settings.sample_rate = 8000;
    settings.tail_seconds = 0;
    report("render_pcm", quavlo_render_pcm(song, NULL, &settings, &output, &error), &error);
    quavlo_output_free(output);
    renderer(song, &settings);
  }
}

int main(int argc, char** argv) {
  static const char untitled[] = "";
  quavlo_song* song = NULL;
  quavlo_check* check = NULL;
  quavlo_error error;
  quavlo_status status;
  struct rlimit limit;
  unsigned char* bytes;
  size_t size = 0;
  char lines[64];
  if (argc < 3) {
    fprintf(stderr, "usage: quavlo_memory_host HEADROOM_KIB SONG [SOUNDFONT]\n");
    return 2;
  }
  bytes = read_file(argv[2], &size);
  if (!bytes) {
    fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  fflush(stdout);
  limit.rlim_cur = limit.rlim_max = (rlim_t)(mapped_now() + strtoull(argv[1], NULL, 10) * 1024);
  if (setrlimit(RLIMIT_AS, &limit) != 0) {
    perror("setrlimit");
    return 2;
  }

  status = quavlo_song_load(bytes, size, &song, &error);
  report("song_load", status, &error);
  if (status == QUAVLO_OK) {
    quavlo_song_warning_count(song);
    play(song);
    tools(song, argc > 3 ? argv[3] : NULL);
    quavlo_song_free(song);
  }
  status = quavlo_check_song(bytes, size, "song.dat", &check, &error);
  report("check_song", status, &error);
  quavlo_check_free(check);
  expect("song_load_empty", quavlo_song_load(untitled, 0, &song, &error), QUAVLO_ERROR_SONG,
         &error);
  quavlo_error_lines(NULL, &error, "empty.dat", lines, sizeof lines);
  free(bytes);
  return unexpected ? 1 : 0;
}
