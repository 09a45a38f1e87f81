/* SPDX-License-Identifier: MIT */
/* The C API from C: the header compiles as C99 with every warning, and a C host links the
 * shared library and gets errors, events, outputs and check records from it. */
#include <quavlo/quavlo.h>
#include <stdio.h>
#include <string.h>

static int failures = 0;

#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                        \
    }                                                                    \
  } while (0)

static const char kTwoVoices[] = "T\r\nL02 C D | L02 E\r\n";

struct counts {
  int messages;
  int ends;
  int last_pass;
  quavlo_end_kind end;
};

static void count_event(void* user, const quavlo_event* event) {
  struct counts* c = (struct counts*)user;
  if (event->kind == QUAVLO_EVENT_MESSAGE) ++c->messages;
  if (event->kind == QUAVLO_EVENT_END) {
    ++c->ends;
    c->end = event->end;
  }
  c->last_pass = (int)event->pass;
}

static void test_load_error(void) {
  static const char bytes[] = "T\r\na|b\xFEx|a!T04|b\r\n";
  quavlo_song* song = NULL;
  quavlo_error error;
  CHECK(quavlo_song_load(bytes, sizeof bytes - 1, &song, &error) == QUAVLO_ERROR_SONG);
  CHECK(song == NULL);
  CHECK(strcmp(error.message,
               "section 1, voice 1: \"!T04\" names voice 4, but the section has only 3 voices") ==
        0);
  CHECK(error.line == 2 && error.column == 7);
  CHECK(error.section == 1 && error.voice == 1 && error.offset == -1);
}

static void test_steps_and_callback(void) {
  quavlo_song* song = NULL;
  quavlo_player* player = NULL;
  quavlo_event event;
  quavlo_play_options options;
  struct counts c = {0, 0, -1, QUAVLO_END_NONE};
  int pulled = 0;
  CHECK(quavlo_song_load(kTwoVoices, sizeof kTwoVoices - 1, &song, NULL) == QUAVLO_OK);
  CHECK(quavlo_song_section_count(song) == 1);
  CHECK(strcmp(quavlo_song_title(song), "T") == 0);

  /* Pulled: the start-up is 64 messages of pass 0. */
  CHECK(quavlo_player_new(song, NULL, &player, NULL) == QUAVLO_OK);
  CHECK(quavlo_player_step(player, NULL) == QUAVLO_OK);
  while (quavlo_player_next_event(player, &event)) {
    CHECK(event.kind == QUAVLO_EVENT_MESSAGE && event.pass == 0 && event.voice == -1);
    ++pulled;
  }
  CHECK(pulled == 64);
  CHECK(quavlo_player_step(player, NULL) == QUAVLO_OK);
  CHECK(quavlo_player_next_event(player, &event) == 1);
  CHECK(event.pass == 1 && event.ms == 0 && event.voice == 0);
  CHECK(quavlo_player_time_ms(player) == 10 && quavlo_player_tick_period_ms(player) == 10);
  quavlo_player_free(player);

  /* Through a callback, with voice 1 soloed: fewer messages, one end. */
  quavlo_play_options_init(&options);
  options.solo = 1;
  CHECK(quavlo_player_new(song, &options, &player, NULL) == QUAVLO_OK);
  quavlo_song_free(song);
  quavlo_player_set_callback(player, count_event, &c);
  CHECK(quavlo_player_run(player, NULL) == QUAVLO_OK);
  CHECK(c.ends == 1 && c.end == QUAVLO_END_FINISHED);
  CHECK(c.messages == 64 + 4 + 48); /* start-up, two notes on and off, the silencing */
  CHECK(quavlo_player_end(player) == QUAVLO_END_FINISHED);
  CHECK(quavlo_player_step(player, NULL) == QUAVLO_ERROR_STATE);
  CHECK(strcmp(quavlo_end_kind_name(QUAVLO_END_NEWER_VERSION), "newer-version") == 0);
  quavlo_player_free(player);
}

static void test_outputs_and_check(void) {
  static const char broken[] = "B\r\nC D|\r\n  O7 UFF IFF B\r\n";
  quavlo_song* song = NULL;
  quavlo_output* output = NULL;
  quavlo_check* check = NULL;
  const quavlo_diagnostic* d;
  CHECK(quavlo_song_load(kTwoVoices, sizeof kTwoVoices - 1, &song, NULL) == QUAVLO_OK);
  CHECK(quavlo_export_smf(song, NULL, &output, NULL) == QUAVLO_OK);
  CHECK(output && output->size > 14 && memcmp(output->data, "MThd", 4) == 0);
  CHECK(output && output->end == QUAVLO_END_FINISHED && strcmp(output->bound, "") == 0);
  quavlo_output_free(output);
  quavlo_song_free(song);

  CHECK(quavlo_check_song(broken, sizeof broken - 1, "b.dat", &check, NULL) == QUAVLO_OK);
  CHECK(quavlo_check_fails(check) == 1);
  CHECK(quavlo_check_count(check) == 2); /* the failure and its cause */
  CHECK(quavlo_check_diagnostic(check, 1)->severity == QUAVLO_SEVERITY_NOTE);
  d = quavlo_check_diagnostic(check, 0);
  CHECK(d && d->severity == QUAVLO_SEVERITY_ERROR && d->line == 3 && d->column == 14);
  CHECK(d && strcmp(d->message, "note number 373 is outside 0..255") == 0);
  CHECK(strncmp(quavlo_check_report(check),
                "b.dat:3:14: error: section 0, voice 1, offset 11: note number 373", 65) == 0);
  quavlo_check_free(check);
}

int main(void) {
  CHECK(quavlo_version_number() >= 100);
  CHECK(strlen(quavlo_version()) >= 5);
  test_load_error();
  test_steps_and_callback();
  test_outputs_and_check();
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
