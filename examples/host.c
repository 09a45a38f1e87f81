/* SPDX-License-Identifier: MIT */
/* quavlo_host [--ticks N] SONG
 *
 * A host of libquavlo that uses nothing but its header: it loads a song file and prints every
 * message the song sends on a virtual clock, one line each, in the format of quavlo --trace,
 * with its exit status (1 when the song fails, 4 when it needs a newer player). */
#include <errno.h>
#include <inttypes.h>
#include <quavlo/quavlo.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The whole file, or NULL with errno set. */
static unsigned char* read_file(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  unsigned char* bytes = NULL;
  size_t used = 0;
  size_t room = 0;
  if (!file) return NULL;
  for (;;) {
    size_t n;
    if (used == room) {
      unsigned char* more = realloc(bytes, room ? 2 * room : 65536);
      if (!more) break;
      bytes = more;
      room = room ? 2 * room : 65536;
    }
    n = fread(bytes + used, 1, room - used, file);
    used += n;
    if (n == 0) {
      if (ferror(file)) break;
      fclose(file);
      *size = used;
      return bytes;
    }
  }
  free(bytes);
  fclose(file);
  return NULL;
}

/* The trace line of an event. Short messages are printed from their fields; the "!M" text
 * and the end's detail are escaped by the library as the trace escapes them. */
static void print_event(void* user, const quavlo_event* event) {
  FILE* out = (FILE*)user;
  char line[512];
  size_t n;
  if (event->kind == QUAVLO_EVENT_MESSAGE) {
    fprintf(out, "%" PRId64 " %" PRId64 " %u %u %u\n", event->pass, event->ms,
            (unsigned)event->status, (unsigned)event->data1, (unsigned)event->data2);
    return;
  }
  n = quavlo_trace_line(event, line, sizeof line);
  if (n < sizeof line) {
    fprintf(out, "%s\n", line);
  } else {
    char* long_line = malloc(n + 1);
    if (!long_line) return;
    quavlo_trace_line(event, long_line, n + 1);
    fprintf(out, "%s\n", long_line);
    free(long_line);
  }
}

/* The end line of a song that fails before it plays. */
static void print_failure(const char* detail) {
  quavlo_event end;
  memset(&end, 0, sizeof end);
  end.kind = QUAVLO_EVENT_END;
  end.end = QUAVLO_END_FAILURE;
  end.voice = -1;
  end.text = detail;
  end.text_size = strlen(detail);
  print_event(stdout, &end);
}

int main(int argc, char** argv) {
  quavlo_play_options options;
  quavlo_error error;
  quavlo_song* song = NULL;
  quavlo_player* player = NULL;
  quavlo_status status;
  const char* path = NULL;
  unsigned char* bytes;
  size_t size = 0;
  int exit_status = 0;
  int i;

  quavlo_play_options_init(&options);
  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--ticks") == 0 && i + 1 < argc) {
      char* end = NULL;
      const long ticks = strtol(argv[++i], &end, 10);
      if (*end != '\0' || ticks < 1 || ticks > 2147483647L) {
        fprintf(stderr, "quavlo_host: --ticks needs a whole number from 1 to 2147483647\n");
        return 2;
      }
      options.tick_limit = (int32_t)ticks;
    } else if (!path && argv[i][0] != '-') {
      path = argv[i];
    } else {
      fprintf(stderr, "usage: quavlo_host [--ticks N] SONG\n");
      return 2;
    }
  }
  if (!path) {
    fprintf(stderr, "usage: quavlo_host [--ticks N] SONG\n");
    return 2;
  }

  bytes = read_file(path, &size);
  if (!bytes) {
    char detail[600];
    snprintf(detail, sizeof detail, "cannot open the song file: %s", strerror(errno));
    print_failure(detail);
    fprintf(stderr, "%s: %s\n", path, detail);
    return 1;
  }
  status = quavlo_song_load(bytes, size, &song, &error);
  free(bytes);
  if (status != QUAVLO_OK) {
    print_failure(error.message);
    fprintf(stderr, "%s: %s\n", path, error.message);
    return 1;
  }

  status = quavlo_player_new(song, &options, &player, &error);
  quavlo_song_free(song); /* the player keeps what it needs */
  if (status == QUAVLO_OK) {
    quavlo_player_set_callback(player, print_event, stdout);
    status = quavlo_player_run(player, &error);
  }
  if (status != QUAVLO_OK) {
    fprintf(stderr, "%s: %s\n", path, error.message);
    exit_status = 1;
  } else if (quavlo_player_end(player) == QUAVLO_END_NEWER_VERSION) {
    exit_status = 4;
  }
  quavlo_player_free(player);
  if (fflush(stdout) != 0) return 1;
  return exit_status;
}
