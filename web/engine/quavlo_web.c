/* SPDX-License-Identifier: MIT */
/* The page's entry points into libquavlo, compiled to WebAssembly with the library.
 *
 * A plain C99 host of include/quavlo/quavlo.h, as the program is one: each function takes
 * the bytes of a song file and gives back one block that JavaScript reads and then frees
 * with qw_free:
 *
 *   u32 status   0: the data is the result; 1: the data is the error text (UTF-8)
 *   u32 size     of the data in bytes
 *   data
 *
 * Nothing here keeps state between calls. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "include/quavlo/quavlo.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#define QW_EXPORT EMSCRIPTEN_KEEPALIVE
#else
#define QW_EXPORT
#endif

/* A growing byte buffer whose first 8 bytes are the block's header. */
typedef struct Buffer {
  unsigned char* data;
  size_t size;
  size_t room;
  int failed; /* out of memory: the block says so in place of its data */
} Buffer;

static void BufferInit(Buffer* b) {
  b->room = 4096;
  b->data = malloc(b->room);
  b->size = 8;
  b->failed = b->data == NULL;
}

static void Append(Buffer* b, const void* bytes, size_t n) {
  if (b->failed) return;
  if (b->size + n > b->room) {
    size_t room = b->room;
    while (b->size + n > room) room *= 2;
    unsigned char* grown = realloc(b->data, room);
    if (!grown) {
      b->failed = 1;
      return;
    }
    b->data = grown;
    b->room = room;
  }
  memcpy(b->data + b->size, bytes, n);
  b->size += n;
}

static void AppendText(Buffer* b, const char* text) {
  Append(b, text, strlen(text));
}

/* A JSON string of UTF-8 text (the library's messages are UTF-8). */
static void AppendJsonString(Buffer* b, const char* text) {
  Append(b, "\"", 1);
  for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
    if (*p == '"' || *p == '\\') {
      Append(b, "\\", 1);
      Append(b, p, 1);
    } else if (*p < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", *p);
      AppendText(b, escaped);
    } else {
      Append(b, p, 1);
    }
  }
  Append(b, "\"", 1);
}

static unsigned char* Finish(Buffer* b, uint32_t status) {
  static const char kNoMemory[] = "out of memory";
  if (b->failed) {
    free(b->data);
    b->data = malloc(8 + sizeof kNoMemory - 1);
    if (!b->data) return NULL;
    memcpy(b->data + 8, kNoMemory, sizeof kNoMemory - 1);
    b->size = 8 + sizeof kNoMemory - 1;
    status = 1;
  }
  const uint32_t size = (uint32_t)(b->size - 8);
  memcpy(b->data, &status, 4);
  memcpy(b->data + 4, &size, 4);
  return b->data;
}

/* The error lines the program prints on stderr for a failure. */
static unsigned char* ErrorBlock(const quavlo_song* song, const quavlo_error* error,
                                 const char* shown) {
  Buffer b;
  BufferInit(&b);
  const size_t n = quavlo_error_lines(song, error, shown, NULL, 0);
  char* lines = malloc(n + 1);
  if (lines) {
    quavlo_error_lines(song, error, shown, lines, n + 1);
    Append(&b, lines, n);
    free(lines);
  } else {
    b.failed = 1;
  }
  return Finish(&b, 1);
}

static void AppendTraceLine(Buffer* b, const quavlo_event* event) {
  char line[256];
  const size_t n = quavlo_trace_line(event, line, sizeof line);
  if (n < sizeof line) {
    Append(b, line, n);
  } else {
    char* longer = malloc(n + 1);
    if (!longer) {
      b->failed = 1;
      return;
    }
    quavlo_trace_line(event, longer, n + 1);
    Append(b, longer, n);
    free(longer);
  }
  Append(b, "\n", 1);
}

static void TraceEvent(void* user, const quavlo_event* event) {
  AppendTraceLine(user, event);
}

static void Controls(quavlo_play_options* o, int from, int to, uint32_t mute_low,
                     uint32_t mute_high, uint32_t solo_low, uint32_t solo_high, int32_t ticks) {
  quavlo_play_options_init(o);
  o->from_section = from;
  o->to_section = to;
  o->mute = (uint64_t)mute_high << 32 | mute_low;
  o->solo = (uint64_t)solo_high << 32 | solo_low;
  o->tick_limit = ticks;
}

QW_EXPORT void qw_free(unsigned char* block) {
  free(block);
}

/* What quavlo --trace [--ticks N] prints on standard output (ticks 0: no limit). A song that
 * fails to load gives the one end line the program prints for it. */
QW_EXPORT unsigned char* qw_trace(const void* bytes, size_t size, int32_t ticks) {
  Buffer b;
  BufferInit(&b);
  quavlo_error error;
  quavlo_song* song = NULL;
  if (quavlo_song_load(bytes, size, &song, &error) != QUAVLO_OK) {
    quavlo_event end;
    memset(&end, 0, sizeof end);
    end.kind = QUAVLO_EVENT_END;
    end.voice = -1;
    end.end = QUAVLO_END_FAILURE;
    end.text = error.message;
    end.text_size = strlen(error.message);
    AppendTraceLine(&b, &end);
    return Finish(&b, 0);
  }
  quavlo_play_options controls;
  Controls(&controls, -1, -1, 0, 0, 0, 0, ticks);
  quavlo_player* player = NULL;
  if (quavlo_player_new(song, &controls, &player, &error) == QUAVLO_OK) {
    quavlo_player_set_callback(player, TraceEvent, &b);
    quavlo_player_run(player, &error);
    quavlo_player_free(player);
  }
  quavlo_song_free(song);
  return Finish(&b, 0);
}

/* The Standard MIDI File of quavlo --export with the controls. */
QW_EXPORT unsigned char* qw_export(const void* bytes, size_t size, const char* shown, int from,
                                   int to, uint32_t mute_low, uint32_t mute_high, uint32_t solo_low,
                                   uint32_t solo_high) {
  quavlo_error error;
  quavlo_song* song = NULL;
  if (quavlo_song_load(bytes, size, &song, &error) != QUAVLO_OK) {
    return ErrorBlock(NULL, &error, shown);
  }
  quavlo_play_options controls;
  Controls(&controls, from, to, mute_low, mute_high, solo_low, solo_high, 0);
  quavlo_output* output = NULL;
  unsigned char* block;
  if (quavlo_export_smf(song, &controls, &output, &error) != QUAVLO_OK) {
    block = ErrorBlock(song, &error, shown);
  } else {
    Buffer b;
    BufferInit(&b);
    Append(&b, output->data, output->size);
    block = Finish(&b, 0);
    quavlo_output_free(output);
  }
  quavlo_song_free(song);
  return block;
}

/* The findings of quavlo --check as JSON:
 * {"fails":0|1,"records":[{"severity":..,"line":..,...,"message":".."}],"summary":"..",
 *  "report":".."}. */
QW_EXPORT unsigned char* qw_check(const void* bytes, size_t size, const char* shown) {
  quavlo_error error;
  quavlo_check* check = NULL;
  if (quavlo_check_song(bytes, size, shown, &check, &error) != QUAVLO_OK) {
    Buffer b;
    BufferInit(&b);
    AppendText(&b, error.message);
    return Finish(&b, 1);
  }
  static const char* const kSeverity[] = {"error", "warning", "note"};
  Buffer b;
  BufferInit(&b);
  char number[160];
  snprintf(number, sizeof number, "{\"fails\":%d,\"records\":[", quavlo_check_fails(check));
  AppendText(&b, number);
  for (size_t i = 0; i < quavlo_check_count(check); ++i) {
    const quavlo_diagnostic* d = quavlo_check_diagnostic(check, i);
    snprintf(number, sizeof number,
             "%s{\"severity\":\"%s\",\"line\":%d,\"column\":%d,\"section\":%d,\"voice\":%d,"
             "\"offset\":%d,\"inserted\":%d,\"message\":",
             i ? "," : "", kSeverity[d->severity], d->line, d->column, d->section, d->voice,
             d->offset, d->inserted);
    AppendText(&b, number);
    AppendJsonString(&b, d->message);
    Append(&b, "}", 1);
  }
  AppendText(&b, "],\"summary\":");
  AppendJsonString(&b, quavlo_check_summary(check));
  AppendText(&b, ",\"report\":");
  AppendJsonString(&b, quavlo_check_report(check));
  Append(&b, "}", 1);
  quavlo_check_free(check);
  return Finish(&b, 0);
}

/* The events of play for the page's scheduler, six int32 each:
 *   kind pass ms voice value length
 * kind 0: a short message, value status | data1 << 8 | data2 << 16; kind 1: a "!M" box and
 * kind 2: the end (value: its end kind), their text length bytes of the text that follows
 * the records (the box's from offset value, the end's detail its last bytes, as the end is
 * the last event); kind 3: the section that plays from ms on (value); kind 4: where a voice
 * reads from ms on, value the line and length the column in the file (negative: in text a
 * macro inserted, the voice's own place), or both 0 once the voice has finished there.
 * The data: u32 record count, u32 text size, the records, the text. Play is bounded as the
 * offline tools are: past an hour, or past kMaxRecords events, it is stopped there. */
enum { kMaxRecords = 4000000 };
static const int64_t kMaxMs = 3600000;

typedef struct Recording {
  Buffer records;
  Buffer text;
  uint32_t count;
  unsigned char sent[64]; /* the voice sent something in the last pass */
} Recording;

static void Record(Recording* r, int32_t kind, int32_t pass, int64_t ms, int32_t voice,
                   int32_t value, int32_t length) {
  const int32_t fields[6] = {kind, pass, (int32_t)ms, voice, value, length};
  Append(&r->records, fields, sizeof fields);
  ++r->count;
}

static void RecordEvent(void* user, const quavlo_event* event) {
  Recording* r = user;
  switch (event->kind) {
    case QUAVLO_EVENT_MESSAGE:
      if (event->voice >= 0 && event->voice < 64) r->sent[event->voice] = 1;
      Record(r, 0, event->pass, event->ms, event->voice,
             event->status | event->data1 << 8 | event->data2 << 16, 0);
      break;
    case QUAVLO_EVENT_TEXT:
    case QUAVLO_EVENT_END: {
      const int32_t at = (int32_t)(r->text.size - 8);
      Append(&r->text, event->text, event->text_size);
      Record(r, event->kind == QUAVLO_EVENT_TEXT ? 1 : 2, event->pass, event->ms, event->voice,
             event->kind == QUAVLO_EVENT_TEXT ? at : (int32_t)event->end,
             (int32_t)event->text_size);
      break;
    }
  }
}

QW_EXPORT unsigned char* qw_play(const void* bytes, size_t size, const char* shown, int from,
                                 int to, uint32_t mute_low, uint32_t mute_high, uint32_t solo_low,
                                 uint32_t solo_high, int32_t ticks) {
  quavlo_error error;
  quavlo_song* song = NULL;
  if (quavlo_song_load(bytes, size, &song, &error) != QUAVLO_OK) {
    return ErrorBlock(NULL, &error, shown);
  }
  quavlo_play_options controls;
  Controls(&controls, from, to, mute_low, mute_high, solo_low, solo_high, ticks);
  quavlo_player* player = NULL;
  if (quavlo_player_new(song, &controls, &player, &error) != QUAVLO_OK) {
    unsigned char* block = ErrorBlock(song, &error, shown);
    quavlo_song_free(song);
    return block;
  }
  Recording r;
  BufferInit(&r.records);
  BufferInit(&r.text);
  r.count = 0;
  memset(r.sent, 0, sizeof r.sent);
  quavlo_player_set_callback(player, RecordEvent, &r);
  int section = -1;
  int32_t places[64][2];
  memset(places, 0, sizeof places);
  quavlo_status status = QUAVLO_OK;
  while (quavlo_player_end(player) == QUAVLO_END_NONE && status == QUAVLO_OK) {
    const int32_t pass = quavlo_player_pass(player) + 1;
    const int64_t ms = quavlo_player_time_ms(player);
    int all = pass % 16 == 1; /* a voice that reads without sending moves on too */
    if (quavlo_player_section(player) != section) {
      section = quavlo_player_section(player);
      Record(&r, 3, pass, ms, -1, section, 0);
      all = 1;
    }
    /* The places of the voices that sent something (a voice that reads sends, as a rule),
     * and of all voices every 16th pass and at each new section. */
    for (int v = 0; v < 64 && pass > 0; ++v) {
      if (!all && !r.sent[v]) continue;
      r.sent[v] = 0;
      int line = 0;
      int column = 0;
      const int found = quavlo_player_voice_place(player, v, &line, &column);
      if (found == 2) column = -column;
      if (places[v][0] != line || places[v][1] != column) {
        places[v][0] = line;
        places[v][1] = column;
        Record(&r, 4, pass, ms, v, line, column);
      }
    }
    if (quavlo_player_time_ms(player) > kMaxMs || r.count > kMaxRecords || r.records.failed ||
        r.text.failed) {
      status = quavlo_player_stop(player, &error);
      break;
    }
    status = quavlo_player_step(player, &error);
  }
  unsigned char* block;
  if (status == QUAVLO_ERROR_SONG || status == QUAVLO_OK) {
    Buffer b;
    BufferInit(&b);
    const uint32_t header[2] = {r.count, (uint32_t)(r.text.size - 8)};
    Append(&b, header, sizeof header);
    if (!r.records.failed && !r.text.failed) {
      Append(&b, r.records.data + 8, r.records.size - 8);
      Append(&b, r.text.data + 8, r.text.size - 8);
    } else {
      b.failed = 1;
    }
    block = Finish(&b, 0);
  } else {
    block = ErrorBlock(song, &error, shown);
  }
  free(r.records.data);
  free(r.text.data);
  quavlo_player_free(player);
  quavlo_song_free(song);
  return block;
}
