/* SPDX-License-Identifier: MIT */
/* The C API from C: the header compiles as C99 with every warning, and a C host links the
 * shared library and gets errors, events, outputs and check records from it; a table of the
 * ways a host can misuse the interface, each answered with a status (run it sanitized: a
 * value outside an enum, a call back into a player, a free from its own callback). */
#include <quavlo/quavlo.h>
#include <stdio.h>
#include <string.h>

/* Drives the library through its C header as a host would, and compares what comes back with
   values worked out for a few short songs. A failed comparison is printed and added to one shared
   counter, and the run goes on to the next. The misuse cases are functions that return an int; a
   table pairs them with the int expected, and a loop runs the table. The exit status is taken from
   the counter at the end. */
static int failures = 0;

/* The condition is evaluated once, so calls with side effects can stand in it. A failure does not
   leave the function: the lines after it run with whatever the failed call left behind. The
   do/while makes the macro one statement, also under an if without braces. */
#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                        \
    }                                                                    \
  } while (0)

/* One section, as it holds no 0xFE, with the voices "L02 C D" and "L02 E". It is an array and not
   a pointer, so sizeof - 1 is its length without the NUL. */
static const char kTwoVoices[] = "T\r\nL02 C D | L02 E\r\n";

struct counts {
  int messages;
  int ends;
  int last_pass;
  quavlo_end_kind end;
};

/* user must point to a struct counts that lives as long as the player may call back. */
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
  /* Section 0 is "a|b" and section 1 is "x|a!T04|b", whose three voices are 0 to 2. The escape
     \xFE ends at the x only because x is no hex digit; a letter from a to f there would become
     part of it. */
  static const char bytes[] = "T\r\na|b\xFEx|a!T04|b\r\n";
  quavlo_song* song = NULL;
  quavlo_error error;
  CHECK(quavlo_song_load(bytes, sizeof bytes - 1, &song, &error) == QUAVLO_ERROR_SONG);
  CHECK(song == NULL);
  CHECK(strcmp(error.message,
               "section 1, voice 1: \"!T04\" names voice 4, but the section has only 3 voices") ==
        0);
  /* Column 7 is the a that begins voice 1 of the second section, not the "!T04" behind it: with
     offset -1 the error names the voice but no character in it, and the place is the start of its
     piece. */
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
  /* A step leaves its events in the player, and the loop takes them out until none is left. They
     must be drained before the next step for the counts below to tell the two steps apart. */
  CHECK(quavlo_player_step(player, NULL) == QUAVLO_OK);
  while (quavlo_player_next_event(player, &event)) {
    CHECK(event.kind == QUAVLO_EVENT_MESSAGE && event.pass == 0 && event.voice == -1);
    ++pulled;
  }
  CHECK(pulled == 64);
  CHECK(quavlo_player_step(player, NULL) == QUAVLO_OK);
  CHECK(quavlo_player_next_event(player, &event) == 1);
  CHECK(event.pass == 1 && event.ms == 0 && event.voice == 0);
  /* The event carries 0 ms while the clock already reads 10: the step has played the tick that
     starts at 0 and moved on by one period. */
  CHECK(quavlo_player_time_ms(player) == 10 && quavlo_player_tick_period_ms(player) == 10);
  quavlo_player_free(player);

  /* Through a callback, with voice 1 soloed: fewer messages, one end. */
  quavlo_play_options_init(&options);
  /* Set after the init call, which also fills in the size that quavlo_player_new insists on. */
  options.solo = 1;
  CHECK(quavlo_player_new(song, &options, &player, NULL) == QUAVLO_OK);
  /* Freed before the player has played anything: the player has to keep what it needs of the song
     by itself. */
  quavlo_song_free(song);
  quavlo_player_set_callback(player, count_event, &c);
  CHECK(quavlo_player_run(player, NULL) == QUAVLO_OK);
  CHECK(c.ends == 1 && c.end == QUAVLO_END_FINISHED);
  /* 116 in all. The callback was set before the first step, so the 64 start-up messages pass
     through it too. */
  CHECK(c.messages == 64 + 4 + 48); /* start-up, two notes on and off, the silencing */
  CHECK(quavlo_player_end(player) == QUAVLO_END_FINISHED);
  /* A player that has reached its end refuses another step with a status of its own, rather than
     QUAVLO_OK with no events. */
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
  /* output is tested first because CHECK goes on after a failed export. A MIDI file's header chunk
     takes 14 bytes (a 4-byte name, a 4-byte length and 6 bytes of data), so a larger size means
     that something follows it. */
  CHECK(output && output->size > 14 && memcmp(output->data, "MThd", 4) == 0);
  CHECK(output && output->end == QUAVLO_END_FINISHED && strcmp(output->bound, "") == 0);
  quavlo_output_free(output);
  quavlo_song_free(song);

  /* QUAVLO_OK says that the check could be made, not that the song passed; the verdict is in
     quavlo_check_fails. */
  CHECK(quavlo_check_song(broken, sizeof broken - 1, "b.dat", &check, NULL) == QUAVLO_OK);
  CHECK(quavlo_check_fails(check) == 1);
  CHECK(quavlo_check_count(check) == 2); /* the failure and its cause */
  CHECK(quavlo_check_diagnostic(check, 1)->severity == QUAVLO_SEVERITY_NOTE);
  d = quavlo_check_diagnostic(check, 0);
  CHECK(d && d->severity == QUAVLO_SEVERITY_ERROR && d->line == 3 && d->column == 14);
  CHECK(d && strcmp(d->message, "note number 373 is outside 0..255") == 0);
  /* The 65 characters are exactly the expected text, so the report may go on after it. The report
     line names section, voice and offset, which the diagnostic's message leaves out. */
  CHECK(strncmp(quavlo_check_report(check),
                "b.dat:3:14: error: section 0, voice 1, offset 11: note number 373", 65) == 0);
  quavlo_check_free(check);
}

/* ---- Misuse: what a careless host may do, each answered with a status and no harm -------- */

/* A callback that, on its first event, calls its own player back (what: 's'tep, 'r'un, 's'top
 * or 'f'ree). */
struct call_back {
  /* Kept here because the callback receives only user and the event, and has no other way to reach
     its player. */
  quavlo_player* player;
  /* In call_back_once 's' steps, 'r' runs, 'x' stops and 'f' frees; play_calling_back also picks
     its checks by it. */
  char what;
  int events;
  int ends;
  int called;
  /* What the call from inside the callback returned; with 'f' it stays as memset left it, since
     the free returns nothing. */
  quavlo_status inner;
  quavlo_error error;
};

static void call_back_once(void* user, const quavlo_event* event) {
  struct call_back* c = (struct call_back*)user;
  /* Counted before the early return below, so events after the first still add up. */
  ++c->events;
  if (event->kind == QUAVLO_EVENT_END) ++c->ends;
  if (c->called) return;
  /* Set before the call and not after it: if that call delivered events itself, the callback would
     find the flag set and not call back again without end. */
  c->called = 1;
  switch (c->what) {
    case 's':
      c->inner = quavlo_player_step(c->player, &c->error);
      break;
    case 'r':
      c->inner = quavlo_player_run(c->player, &c->error);
      break;
    case 'x':
      c->inner = quavlo_player_stop(c->player, &c->error);
      break;
    case 'f':
      /* Only the player goes away. c belongs to the caller of play_calling_back and can still be
         read afterwards. */
      quavlo_player_free(c->player);
      break;
  }
}

/* Plays the two voices to the end with a callback that calls back what; by_step: a step at a
 * time. Returns the status of the last call that played. */
static quavlo_status play_calling_back(char what, int by_step, struct call_back* c) {
  quavlo_song* song = NULL;
  quavlo_status status;
  memset(c, 0, sizeof *c);
  c->what = what;
  CHECK(quavlo_song_load(kTwoVoices, sizeof kTwoVoices - 1, &song, NULL) == QUAVLO_OK);
  /* The handle is written straight into c, before the callback is set, so the first event already
     finds it there. */
  CHECK(quavlo_player_new(song, NULL, &c->player, NULL) == QUAVLO_OK);
  quavlo_song_free(song);
  quavlo_player_set_callback(c->player, call_back_once, c);
  if (by_step) {
    /* The status is tested before the player is asked for its end. After a free from the callback
       the step returns QUAVLO_ERROR_STATE, and && then skips quavlo_player_end, which would
       otherwise get a freed handle. */
    do {
      status = quavlo_player_step(c->player, NULL);
    } while (status == QUAVLO_OK && quavlo_player_end(c->player) == QUAVLO_END_NONE);
  } else {
    status = quavlo_player_run(c->player, NULL);
  }
  /* With 'f' the callback has already freed the player, so neither quavlo_player_end nor a second
     free may be called on it. */
  if (what != 'f') {
    /* The call from the callback changed nothing: play went on to its one end. */
    CHECK(c->inner == QUAVLO_ERROR_STATE);
    CHECK(strcmp(c->error.message, "the player's own callback may not play it on") == 0);
    CHECK(c->ends == 1);
    CHECK(quavlo_player_end(c->player) == QUAVLO_END_FINISHED);
    quavlo_player_free(c->player);
  } else {
    CHECK(c->events == 1); /* nothing reaches the callback after the free */
  }
  return status;
}

static int callback_steps_its_player(void) {
  struct call_back c;
  return play_calling_back('s', 0, &c);
}
/* The outer play goes step by step and the inner call is a run; the case above has them the other
   way round. */
static int callback_runs_its_player(void) {
  struct call_back c;
  return play_calling_back('r', 1, &c);
}
static int callback_stops_its_player(void) {
  struct call_back c;
  return play_calling_back('x', 0, &c);
}
static int callback_frees_its_running_player(void) {
  struct call_back c;
  return play_calling_back('f', 0, &c);
}
/* The free happens inside quavlo_player_step here and inside quavlo_player_run in the case above;
   both have to return QUAVLO_ERROR_STATE without using the player again. */
static int callback_frees_its_stepped_player(void) {
  struct call_back c;
  return play_calling_back('f', 1, &c);
}

static int load_in_encoding_99(void) {
  quavlo_song* song = NULL;
  quavlo_error error;
  const quavlo_status status = quavlo_song_load_encoded(kTwoVoices, sizeof kTwoVoices - 1,
                                                        (quavlo_encoding)99, &song, &error);
  CHECK(song == NULL && strcmp(error.message, "encoding 99 is unknown") == 0);
  return status;
}

/* C compilers may give an enum an unsigned type; the message must still say -1 and not 4294967295. */
static int check_in_encoding_minus_1(void) {
  quavlo_check* check = NULL;
  quavlo_error error;
  const quavlo_status status = quavlo_check_song_encoded(
      kTwoVoices, sizeof kTwoVoices - 1, (quavlo_encoding)-1, "t.dat", &check, &error);
  CHECK(check == NULL && strcmp(error.message, "encoding -1 is unknown") == 0);
  return status;
}

/* The trace line of an event that the host made with a kind and an end kind. */
static size_t trace_line_of(int kind, int end) {
  quavlo_event event;
  char line[128];
  size_t n;
  memset(&event, 0, sizeof event);
  event.kind = (quavlo_event_kind)kind;
  event.end = (quavlo_end_kind)end;
  /* memset left a null pointer here; an empty string keeps the kinds the only odd values of the
     event. */
  event.text = "";
  /* A marker: when the call returns 0 the buffer must hold an empty string, and an untouched
     buffer would still begin with x. */
  strcpy(line, "x");
  n = quavlo_trace_line(&event, line, sizeof line);
  CHECK(n != 0 || line[0] == '\0');
  return n;
}
static int trace_line_of_kind_77(void) {
  return (int)trace_line_of(77, QUAVLO_END_NONE);
}
/* The kind is a valid one here, so that the end kind is what gets the event refused. */
static int trace_line_of_end_kind_99(void) {
  return (int)trace_line_of(QUAVLO_EVENT_END, 99);
}
static int trace_line_of_end_kind_minus_2(void) {
  return (int)trace_line_of(QUAVLO_EVENT_END, -2);
}

/* strcmp gives 0 for equal texts, hence the 0 expected in the table. */
static int name_of_end_kind_42(void) {
  return strcmp(quavlo_end_kind_name((quavlo_end_kind)42), "unknown");
}
static int name_of_status_42(void) {
  return strcmp(quavlo_status_name((quavlo_status)42), "unknown status");
}

/* An error that the library never filled: its texts without a NUL, its place anywhere. */
static int error_lines_of_an_unterminated_error(void) {
  quavlo_error error;
  char lines[4096];
  /* No text field holds a NUL now, and a 32-bit int reads 0x78787878, so reading has to stop at
     the size of each field. */
  memset(&error, 'x', sizeof error);
  /* Takes the section out of the place, while voice and offset keep their huge values. */
  error.section = -1;
  return quavlo_error_lines(NULL, &error, "t.dat", lines, sizeof lines) > 0 ? 0 : 1;
}
static int error_lines_of_a_place_outside_the_song(void) {
  quavlo_song* song = NULL;
  quavlo_error error;
  char lines[4096];
  size_t n;
  CHECK(quavlo_song_load(kTwoVoices, sizeof kTwoVoices - 1, &song, NULL) == QUAVLO_OK);
  memset(&error, 0, sizeof error);
  strcpy(error.reason, "made up");
  /* The song has section 0 with voices 0 and 1; 300 and 70 are also beyond the 256 sections and 64
     voices any song can have. */
  error.section = 300;
  error.voice = 70;
  error.offset = 1000000;
  n = quavlo_error_lines(song, &error, "t.dat", lines, sizeof lines);
  quavlo_song_free(song);
  return n > 0 ? 0 : 1;
}

static int options_without_their_size(void) {
  quavlo_song* song = NULL;
  quavlo_player* player = NULL;
  quavlo_play_options options;
  quavlo_error error;
  quavlo_status status;
  CHECK(quavlo_song_load(kTwoVoices, sizeof kTwoVoices - 1, &song, NULL) == QUAVLO_OK);
  /* Leaves size at 0 in place of calling quavlo_play_options_init. */
  memset(&options, 0, sizeof options);
  status = quavlo_player_new(song, &options, &player, &error);
  CHECK(player == NULL);
  CHECK(strcmp(error.message, "options->size is not set (quavlo_play_options_init sets it)") == 0);
  quavlo_song_free(song);
  return status;
}

static int render_settings_without_their_size(void) {
  quavlo_song* song = NULL;
  quavlo_output* output = NULL;
  quavlo_render_settings settings;
  quavlo_status status;
  CHECK(quavlo_song_load(kTwoVoices, sizeof kTwoVoices - 1, &song, NULL) == QUAVLO_OK);
  memset(&settings, 0, sizeof settings);
  /* With the synth the zero size must give QUAVLO_ERROR_ARGUMENT. Without it the answer is
     QUAVLO_ERROR_UNSUPPORTED, which the return turns into the former, so that one table row fits
     both builds; from a build that has the synth it is passed on and fails the row. */
  status = quavlo_render_pcm(song, NULL, &settings, &output, NULL);
  CHECK(output == NULL);
  quavlo_song_free(song);
  /* Without the synth nothing is read. */
  return status == QUAVLO_ERROR_UNSUPPORTED && !quavlo_has_synth() ? QUAVLO_ERROR_ARGUMENT : status;
}

static int voice_place_of_voice_64(void) {
  quavlo_song* song = NULL;
  quavlo_player* player = NULL;
  /* Values no real place has, to show that a refused call leaves both outputs alone. */
  int line = -7;
  int column = -7;
  int found;
  CHECK(quavlo_song_load(kTwoVoices, sizeof kTwoVoices - 1, &song, NULL) == QUAVLO_OK);
  CHECK(quavlo_player_new(song, NULL, &player, NULL) == QUAVLO_OK);
  /* 64 is the first number past the voices 0 to 63, and -1 the last before them. The sum is 0 when
     neither is found. */
  found = quavlo_player_voice_place(player, 64, &line, &column) +
          quavlo_player_voice_place(player, -1, &line, &column);
  CHECK(line == -7 && column == -7);
  quavlo_player_free(player);
  quavlo_song_free(song);
  return found;
}

static const struct misuse {
  const char* name;
  int (*run)(void);
  /* Compared with run's result only; a CHECK that fails inside the case is counted separately. */
  int expected; /* the status, or what the case returns */
} kMisuses[] = {
    {"a callback steps its own player", callback_steps_its_player, QUAVLO_OK},
    {"a callback runs its own stepped player", callback_runs_its_player, QUAVLO_OK},
    {"a callback stops its own player", callback_stops_its_player, QUAVLO_OK},
    {"a callback frees its own running player", callback_frees_its_running_player,
     QUAVLO_ERROR_STATE},
    {"a callback frees its own stepped player", callback_frees_its_stepped_player,
     QUAVLO_ERROR_STATE},
    {"a load in encoding 99", load_in_encoding_99, QUAVLO_ERROR_ARGUMENT},
    {"a check in encoding -1", check_in_encoding_minus_1, QUAVLO_ERROR_ARGUMENT},
    {"the trace line of event kind 77", trace_line_of_kind_77, 0},
    {"the trace line of end kind 99", trace_line_of_end_kind_99, 0},
    {"the trace line of end kind -2", trace_line_of_end_kind_minus_2, 0},
    {"the name of end kind 42", name_of_end_kind_42, 0},
    {"the name of status 42", name_of_status_42, 0},
    {"the error lines of an error without NUL", error_lines_of_an_unterminated_error, 0},
    {"the error lines of a place outside the song", error_lines_of_a_place_outside_the_song, 0},
    {"play options without their size", options_without_their_size, QUAVLO_ERROR_ARGUMENT},
    {"render settings without their size", render_settings_without_their_size,
     QUAVLO_ERROR_ARGUMENT},
    {"the place of voices 64 and -1", voice_place_of_voice_64, 0},
};

static void test_misuse(void) {
  size_t i;
  /* The bound follows the table, so a new row is run without a change here. */
  for (i = 0; i < sizeof kMisuses / sizeof kMisuses[0]; ++i) {
    const int got = kMisuses[i].run();
    if (got != kMisuses[i].expected) {
      fprintf(stderr, "%s: %d, not %d\n", kMisuses[i].name, got, kMisuses[i].expected);
      ++failures;
    }
  }
}

int main(void) {
  CHECK(quavlo_version_number() >= 100);
  CHECK(strlen(quavlo_version()) >= 5);
  test_load_error();
  test_steps_and_callback();
  test_outputs_and_check();
  test_misuse();
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  /* Not the count itself: POSIX keeps only the low 8 bits of an exit status, and 256 failures
     would read as 0. */
  return failures ? 1 : 0;
}
