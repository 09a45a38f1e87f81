/* SPDX-License-Identifier: MIT */
/* libquavlo: load, play, check and export songs of the quavlo text command language.
 *
 * Plain C: the header compiles as C89 to C17 and as C++98 to C++20. Every object is an opaque
 * handle made by a _new or _load function and released by the matching _free function (which
 * takes NULL as well). No C++ exception and no longjmp ever crosses this interface: every
 * function that can fail returns a quavlo_status and, when the caller passes one, fills a
 * quavlo_error with the text the quavlo program prints for the same failure and its place in
 * the song.
 *
 * Threads: a handle is used by one thread at a time. Different handles may be used in
 * different threads at once, and one song may feed players in several threads (a player
 * only reads its song). Nothing in the library keeps global state.
 *
 * Text: song text (the title, "!M" messages) is given as the file's bytes, which are
 * Windows-1252; messages of the library itself are UTF-8, with song text in them escaped as
 * the program prints it.
 *
 * docs/library.md has an overview, the rules of ownership and an example. */
#ifndef QUAVLO_QUAVLO_H
#define QUAVLO_QUAVLO_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(QUAVLO_SHARED_BUILD)
#define QUAVLO_API __declspec(dllexport)
#elif defined(_WIN32) && defined(QUAVLO_SHARED)
#define QUAVLO_API __declspec(dllimport)
#elif defined(__GNUC__) && defined(QUAVLO_SHARED_BUILD)
#define QUAVLO_API __attribute__((visibility("default")))
#else
#define QUAVLO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version and capabilities ------------------------------------------------------------ */

/* The version of this header, the one place that names the release (the build reads it from
 * here). */
#define QUAVLO_VERSION_MAJOR 0
#define QUAVLO_VERSION_MINOR 2
#define QUAVLO_VERSION_PATCH 0
/* major * 10000 + minor * 100 + patch, as quavlo_version_number() gives the library's. */
#define QUAVLO_VERSION_NUMBER \
  (QUAVLO_VERSION_MAJOR * 10000 + QUAVLO_VERSION_MINOR * 100 + QUAVLO_VERSION_PATCH)
/* 1 when this header is of version major.minor.patch or later, else 0; usable in #if. */
#define QUAVLO_VERSION_AT_LEAST(major, minor, patch) \
  (QUAVLO_VERSION_MAJOR > (major) ||                 \
   (QUAVLO_VERSION_MAJOR == (major) &&               \
    (QUAVLO_VERSION_MINOR > (minor) ||               \
     (QUAVLO_VERSION_MINOR == (minor) && QUAVLO_VERSION_PATCH >= (patch)))))

/* The version of the library that runs, e.g. "0.2.0": a host may run with a later library than
 * the header it was built with. */
QUAVLO_API const char* quavlo_version(void);
/* The same as major * 10000 + minor * 100 + patch. */
QUAVLO_API int quavlo_version_number(void);
/* 1 when the library was built with the built-in synth (quavlo_render_pcm works), else 0. */
QUAVLO_API int quavlo_has_synth(void);

/* ---- Status and errors ------------------------------------------------------------------- */

typedef enum quavlo_status {
  QUAVLO_OK = 0,
  QUAVLO_ERROR_SONG = 1,        /* the song fails to load or to play: the error has the place */
  QUAVLO_ERROR_ARGUMENT = 2,    /* a null pointer, or playback controls that do not fit */
  QUAVLO_ERROR_STATE = 3,       /* the player has ended already, or its own callback called it */
  QUAVLO_ERROR_MEMORY = 4,      /* out of memory */
  QUAVLO_ERROR_UNSUPPORTED = 5, /* built without what the call needs (the synth) */
  QUAVLO_ERROR_RENDER = 6,      /* the synth or its soundfont failed */
  QUAVLO_ERROR_INTERNAL = 7,    /* a fault of the library itself */
  QUAVLO_ERROR_WRITE = 8        /* the host's write callback failed */
} quavlo_status;

/* The longest message kept, its terminating NUL included; no message of the library comes
 * near it (a longer one is cut at a character boundary). */
#define QUAVLO_MESSAGE_SIZE 1024

/* What went wrong and where. Coordinates that do not apply or are unknown are -1. The caller
 * gives the room and the library sets every field; later versions put new fields in the
 * reserved room, so the struct keeps its size. */
typedef struct quavlo_error {
  quavlo_status status;
  /* As the program prints it after the file name, the place included:
   * "section 2, voice 5, offset 37: note number 260 is outside 0..255". */
  char message[QUAVLO_MESSAGE_SIZE];
  /* The same without the place: "note number 260 is outside 0..255". */
  char reason[QUAVLO_MESSAGE_SIZE];
  int line;   /* in the file, from 1, as an editor counts lines (CR, CR LF or LF end one) */
  int column; /* in bytes from 1 */
  int section;
  int voice;
  int offset;          /* in the voice's text after loading (macros expanded) */
  int64_t reserved[4]; /* 0; room for the fields of later versions */
} quavlo_error;

/* A short English name of a status: "song error", "out of memory", ...; "unknown status" for
 * a value outside the enum. */
QUAVLO_API const char* quavlo_status_name(quavlo_status status);

/* ---- Songs ------------------------------------------------------------------------------- */

typedef struct quavlo_song quavlo_song;

typedef enum quavlo_severity {
  QUAVLO_SEVERITY_ERROR = 0,
  QUAVLO_SEVERITY_WARNING = 1,
  QUAVLO_SEVERITY_NOTE = 2 /* more about the record before it (a macro reference) */
} quavlo_severity;

/* One finding about a song: a warning of its loading, or a record of its check. The strings
 * belong to the handle that gave the record and live as long as it. */
typedef struct quavlo_diagnostic {
  quavlo_severity severity;
  int line;     /* in the file, -1 when unknown */
  int column;   /* -1 when unknown */
  int section;  /* -1 when it does not apply */
  int voice;    /* -1 when it does not apply */
  int offset;   /* -1 when it does not apply */
  int inserted; /* 1: the place lies in text a macro inserted, line and column are its voice's */
  const char* message; /* the finding, without place or severity */
} quavlo_diagnostic;

/* How the bytes of a song file are read. */
typedef enum quavlo_encoding {
  /* Windows-1252, the format's own; a file that starts with the UTF-8 mark (EF BB BF) is
   * read as UTF-8 (the mark dropped) */
  QUAVLO_ENCODING_AUTO = 0,
  /* UTF-8, with or without the mark */
  QUAVLO_ENCODING_UTF8 = 1
} quavlo_encoding;

/* Loads a song from the bytes of its file (any bytes: the library never trusts them). On
 * success *song is a new handle. A failure names its place as the program does. The same as
 * quavlo_song_load_encoded with QUAVLO_ENCODING_AUTO. */
QUAVLO_API quavlo_status quavlo_song_load(const void* bytes, size_t size, quavlo_song** song,
                                          quavlo_error* error);
/* The same, the bytes read in the encoding. Text read as UTF-8 is turned into Windows-1252:
 * a character that has none fails with its line and column (section -1), as do bytes that
 * are not UTF-8. Lines and columns of later places count the Windows-1252 text. */
QUAVLO_API quavlo_status quavlo_song_load_encoded(const void* bytes, size_t size,
                                                  quavlo_encoding encoding, quavlo_song** song,
                                                  quavlo_error* error);
QUAVLO_API void quavlo_song_free(quavlo_song* song);

/* Line 1 of the file as written (Windows-1252), NUL-terminated. */
QUAVLO_API const char* quavlo_song_title(const quavlo_song* song);
/* The number of sections (1 to 256). */
QUAVLO_API int quavlo_song_section_count(const quavlo_song* song);
/* The warnings of loading: what loads but is most likely not meant (a NUL byte, a section
 * separator saved in UTF-8, a macro reference that names nothing). */
QUAVLO_API size_t quavlo_song_warning_count(const quavlo_song* song);
QUAVLO_API const quavlo_diagnostic* quavlo_song_warning(const quavlo_song* song, size_t index);
/* The warnings of reading the file (a section separator saved in UTF-8), found at load; they
 * are among the load warnings too. A host prints them whatever it does with the song: they
 * cost nothing to ask for. */
QUAVLO_API size_t quavlo_song_file_warning_count(const quavlo_song* song);
QUAVLO_API const quavlo_diagnostic* quavlo_song_file_warning(const quavlo_song* song, size_t index);

/* The lines the program prints for an error, in the form of a compiler's messages:
 * "PATH:LINE:COL: error: section S, voice V, offset O: REASON", then, where it helps, a note
 * of what made the failure ("B in octave 7 is note 119; the voice's transposition ("I") adds
 * +127 and the global transposition ("U") +127"; found by playing the song again, offline,
 * up to the failure), and for each macro reference that brought the text there
 * "PATH:LINE:COL: note: ...", each line with its end. song is the song the error came from (NULL
 * for a failure of loading). Writes at most size bytes, the NUL included, and returns the length of
 * the whole text (as snprintf). */
QUAVLO_API size_t quavlo_error_lines(const quavlo_song* song, const quavlo_error* error,
                                     const char* shown_path, char* buffer, size_t size);

/* ---- Playback controls ------------------------------------------------------------------- */

typedef struct quavlo_play_options {
  size_t size;        /* sizeof(quavlo_play_options), as quavlo_play_options_init sets it: a
                         caller built against an older header passes a smaller size, and the
                         fields past it keep their defaults */
  int from_section;   /* start at this section (the ones before run silently); -1: at 0 */
  int to_section;     /* end after this section; -1: at the end of the song */
  uint64_t mute;      /* bit v set: voice v runs but sends nothing */
  uint64_t solo;      /* not 0: every voice whose bit is clear is muted */
  int32_t tick_limit; /* end after this many passes, as a stop does; 0: no limit */
} quavlo_play_options;

/* Sets the size and the options to play the whole song with every voice. Options whose size
 * is not set (below sizeof(size_t)) fail with QUAVLO_ERROR_ARGUMENT. */
QUAVLO_API void quavlo_play_options_init(quavlo_play_options* options);

/* ---- Players: a song played on a virtual clock -------------------------------------------- */

typedef struct quavlo_player quavlo_player;

typedef enum quavlo_event_kind {
  QUAVLO_EVENT_MESSAGE = 0, /* a short message */
  QUAVLO_EVENT_TEXT = 1,    /* a "!M" message box */
  QUAVLO_EVENT_END = 2      /* the end of play: always the last event */
} quavlo_event_kind;

typedef enum quavlo_end_kind {
  QUAVLO_END_NONE = -1,         /* play has not ended */
  QUAVLO_END_FINISHED = 0,      /* past the last section (or the to_section) */
  QUAVLO_END_STOPPED = 1,       /* quavlo_player_stop */
  QUAVLO_END_TEMPO = 2,         /* the song set the tempo to 0 */
  QUAVLO_END_NEWER_VERSION = 3, /* the song needs a newer player */
  QUAVLO_END_LIMIT = 4,         /* the tick limit, or the bound of the offline tools */
  QUAVLO_END_FAILURE = 5        /* the song failed: the detail says what and where */
} quavlo_end_kind;

/* An event the library hands out. Later versions put new fields in the reserved room, so the
 * struct keeps its size. */
typedef struct quavlo_event {
  quavlo_event_kind kind;
  int64_t pass; /* 0 for the start-up, n from 1 for the messages of pass n */
  int64_t ms;   /* the time on the play schedule in whole milliseconds */
  int voice;    /* the voice that sent it; -1 for the start-up, channel settings and end */
  /* QUAVLO_EVENT_MESSAGE: the bytes as the sequencer made them. A data byte may be above
   * 127, which MIDI cannot carry (a synth or a port drops such a message). */
  uint8_t status;
  uint8_t data1;
  uint8_t data2;
  /* QUAVLO_EVENT_TEXT: the "!M" text as the song writes it (Windows-1252; text_size counts
   * it, as it may hold a NUL byte). QUAVLO_EVENT_END: the detail of a failure (UTF-8), else
   * empty. Always NUL-terminated; valid while the callback runs, and a pulled event's until
   * the next call on the player. */
  const char* text;
  size_t text_size;
  quavlo_end_kind end; /* QUAVLO_EVENT_END: how play ended; else QUAVLO_END_NONE */
  int64_t reserved[4]; /* 0; room for the fields of later versions */
} quavlo_event;

/* Called for every event as it happens, in order. It may not play its own player on:
 * quavlo_player_step, _run and _stop called from it return QUAVLO_ERROR_STATE and do nothing.
 * quavlo_player_free called from it frees the player once the call that runs the callback
 * returns: no further event reaches the callback, play ends, and that call returns
 * QUAVLO_ERROR_STATE. The questions (quavlo_player_pass, _time_ms, _section, ...) may be
 * asked from it. */
typedef void (*quavlo_event_callback)(void* user, const quavlo_event* event);

/* A player of the song with the controls (NULL: the whole song), at the start. It holds what
 * it needs of the song: the song handle may be freed before it. Controls that do not fit the
 * song fail with QUAVLO_ERROR_ARGUMENT and a message that names the field ("from_section 9:
 * the song's sections are 0 to 5"). */
QUAVLO_API quavlo_status quavlo_player_new(const quavlo_song* song,
                                           const quavlo_play_options* options,
                                           quavlo_player** player, quavlo_error* error);
QUAVLO_API void quavlo_player_free(quavlo_player* player);

/* Events go to callback from now on (NULL: none); without one they wait for
 * quavlo_player_next_event. */
QUAVLO_API void quavlo_player_set_callback(quavlo_player* player, quavlo_event_callback callback,
                                           void* user);

/* Plays one pass: the first call the start-up (pass 0), then one tick each. A pass in which
 * the song fails returns QUAVLO_ERROR_SONG with the place, after its end event; once play has
 * ended, QUAVLO_ERROR_STATE. */
QUAVLO_API quavlo_status quavlo_player_step(quavlo_player* player, quavlo_error* error);
/* Plays every pass up to the end, each event to the callback (without one, the events are not
 * kept: quavlo_player_end tells how play ended). A song that never ends plays on until a tick
 * limit. */
QUAVLO_API quavlo_status quavlo_player_run(quavlo_player* player, quavlo_error* error);
/* Ends play now, as a stop request after the last pass does: every channel is silenced and
 * the end event (QUAVLO_END_STOPPED) follows. Nothing happens once play has ended. */
QUAVLO_API quavlo_status quavlo_player_stop(quavlo_player* player, quavlo_error* error);

/* Starts play again at the start of a section, as a player made with that from_section (and
 * the other controls it was made with) starts: the next step is the start-up (pass 0, 0 ms),
 * with each channel's program, controllers and bend in force at the section as the sections
 * before it leave them. A player that has ended may seek too. Sections that do not fit the
 * controls fail with QUAVLO_ERROR_ARGUMENT; from the player's own callback,
 * QUAVLO_ERROR_STATE. The events of the last pass that were not taken are dropped. */
QUAVLO_API quavlo_status quavlo_player_seek_section(quavlo_player* player, int section,
                                                    quavlo_error* error);

/* Takes the oldest event of the last pass that no callback took: 1 and *event filled, or 0
 * when there is none. The events of a pass wait only until the next step. */
QUAVLO_API int quavlo_player_next_event(quavlo_player* player, quavlo_event* event);

/* The pass played last (0 after the start-up, -1 before it). */
QUAVLO_API int64_t quavlo_player_pass(const quavlo_player* player);
/* The time, in ms from the start of play, at which the next pass is due: a host that plays
 * in real time waits until then before the next step. */
QUAVLO_API int64_t quavlo_player_time_ms(const quavlo_player* player);
/* The tick period in ms after the last pass (the tempo's: 10 at the start tempo 60, which it
 * is before the first step too); 0 once the song has set the tempo to 0. */
QUAVLO_API int64_t quavlo_player_tick_period_ms(const quavlo_player* player);
/* The section the next pass plays. */
QUAVLO_API int quavlo_player_section(const quavlo_player* player);
/* Where voice reads next in the section the next pass plays, as a place in the file: *line
 * and *column (from 1, as the check's records count them; a voice that waits on its last
 * note is just after it). Returns 1, or 2 when the place lies in text a macro inserted (the
 * line and column are then those of the voice's text), or 0 when the voice has finished the
 * section or has no text in it (nothing is written then). An editor shows with it where
 * each voice is while the song plays. */
QUAVLO_API int quavlo_player_voice_place(quavlo_player* player, int voice, int* line, int* column);
/* How play ended, or QUAVLO_END_NONE while it goes on. */
QUAVLO_API quavlo_end_kind quavlo_player_end(const quavlo_player* player);

/* The end kind as the trace names it: "finished", "stopped", "tempo", ...; "none" for
 * QUAVLO_END_NONE and "unknown" for a value outside the enum. */
QUAVLO_API const char* quavlo_end_kind_name(quavlo_end_kind kind);

/* Formats an event as its line of the program's trace, without the line end:
 * "T MS S D1 D2", "T MS message TEXT" or "T MS end KIND[ DETAIL]", with the text escaped as
 * the trace does. Writes at most size bytes, the NUL included, and returns the length of the
 * whole line (as snprintf does). An event whose kind or end kind is outside its enum has no
 * line: 0, and "" written. */
QUAVLO_API size_t quavlo_trace_line(const quavlo_event* event, char* buffer, size_t size);

/* The length of the song's play with the controls (NULL: none) in ms: the time of its end
 * event. -1 when it does not end within the bound of the offline tools (an hour of play);
 * a tick limit ends it as a stop does. A song that fails gives QUAVLO_ERROR_SONG. */
QUAVLO_API quavlo_status quavlo_song_length_ms(const quavlo_song* song,
                                               const quavlo_play_options* options, int64_t* ms,
                                               quavlo_error* error);

/* ---- Offline tools: export, piano roll, render -------------------------------------------- */

/* What an offline tool made. The song plays on a virtual clock, bounded: a song that does not
 * end within an hour of play, or sends more messages than any song needs, stops there. */
typedef struct quavlo_output {
  unsigned char* data; /* the bytes: a MIDI file, an SVG image, or 16-bit PCM */
  size_t size;
  quavlo_end_kind end; /* how play ended: FINISHED, STOPPED, TEMPO, NEWER_VERSION or LIMIT */
  const char* bound;   /* why play was stopped early ("the song does not end within an hour of
                          play"), or "" */
  size_t left_out;     /* export and render: messages MIDI cannot carry (a data byte above 127),
                          left out; roll: the notes beyond those drawn */
  /* The "!M" boxes past the bounds of the offline play (a loop can show one millions of
   * times), which the output leaves out: "1200 \"!M\" boxes (1200000 bytes of text) past
   * the first 65536 are left out", or "". */
  const char* boxes_left_out;
  int sample_rate; /* render: frames a second, 2 channels interleaved, native byte order */
  size_t frames;
  /* export with a division and a beat: the messages whose time falls between two MIDI ticks
   * (set at the nearest), and the step of the divisions that keep every time exact (every
   * multiple of it does) */
  size_t between_ticks;
  int exact_division_step;
} quavlo_output;

QUAVLO_API void quavlo_output_free(quavlo_output* output);

/* How quavlo_export_smf_ex writes the MIDI file. */
typedef struct quavlo_smf_settings {
  size_t size;  /* sizeof(quavlo_smf_settings), as quavlo_smf_settings_init sets it: a caller
                   built against an older header passes a smaller size, and the fields past it
                   keep their defaults */
  int format;   /* 1: a tempo track, then a track for each channel the song uses; 0: one track */
  int division; /* MIDI ticks a quarter note (the file's resolution), 1 to 32767; 0: the beat's
                   ticks of play, one MIDI tick a tick of play. With a beat, a time that falls
                   between two MIDI ticks goes to the nearest (counted in between_ticks) */
  int beat;     /* ticks of play a quarter note, which the tempo events count, 1 to 32767; 0:
                   the beat quavlo --export finds (or, with a division and an older caller's
                   struct, the division itself, one MIDI tick a tick of play) */
  int time_numerator;   /* the time signature: beats a bar, 1 to 255; 0: 3 when every section
                           is a whole number of bars of 3 beats and not of 4, else 4 */
  int time_denominator; /* the note value of a beat: 1, 2, 4 (a quarter), 8, 16 or 32 */
} quavlo_smf_settings;

/* Format 1, the division chosen from the song: what quavlo --export writes. */
QUAVLO_API void quavlo_smf_settings_init(quavlo_smf_settings* settings);

/* A Standard MIDI File of the song with the controls (NULL: none) and the settings (NULL:
 * the defaults of quavlo_smf_settings_init), the bytes that quavlo --export writes with the
 * same options (--export-format, --ppq, --beat, --time-signature). A song that fails gives
 * QUAVLO_ERROR_SONG and no output; a beat that the song's slowest tick makes too long for a
 * MIDI tempo (over 16777215 microseconds a quarter note) or settings out of range
 * QUAVLO_ERROR_ARGUMENT. */
QUAVLO_API quavlo_status quavlo_export_smf_ex(const quavlo_song* song,
                                              const quavlo_play_options* options,
                                              const quavlo_smf_settings* settings,
                                              quavlo_output** output, quavlo_error* error);
/* Where quavlo_export_smf_write puts the file: size bytes at offset from its start. The pieces
 * come in no particular order and together fill the file exactly. Returns 0 when written,
 * anything else to end the export. */
typedef int (*quavlo_write_at_callback)(void* user, uint64_t offset, const void* bytes,
                                        size_t size);

/* The same file as quavlo_export_smf_ex, written through write instead of held in memory: the
 * song plays twice, first to learn the size of each track, then with each track's bytes
 * written as they come, so the export holds a block of 64 KiB a track rather than the whole
 * file. output gets everything but the bytes (data is NULL, size the file's size). Nothing
 * is written when the song or the settings fail; a write that fails ends the export with
 * QUAVLO_ERROR_WRITE, the file incomplete. */
QUAVLO_API quavlo_status quavlo_export_smf_write(const quavlo_song* song,
                                                 const quavlo_play_options* options,
                                                 const quavlo_smf_settings* settings,
                                                 quavlo_write_at_callback write, void* user,
                                                 quavlo_output** output, quavlo_error* error);
/* The same with the default settings: the bytes of quavlo --export. (Library 0.1.0 wrote a
 * format-0 file at 1 ms a tick here; the function follows the program's default, as it
 * always said it would.) */
QUAVLO_API quavlo_status quavlo_export_smf(const quavlo_song* song,
                                           const quavlo_play_options* options,
                                           quavlo_output** output, quavlo_error* error);
/* The piano roll as an SVG image, the bytes of quavlo --roll. */
QUAVLO_API quavlo_status quavlo_roll_svg(const quavlo_song* song,
                                         const quavlo_play_options* options, quavlo_output** output,
                                         quavlo_error* error);

/* A soundfont held in memory, for renderers to share. */
typedef struct quavlo_soundfont quavlo_soundfont;

typedef struct quavlo_render_settings {
  size_t size;           /* sizeof(quavlo_render_settings), as quavlo_render_settings_init sets
                            it (see quavlo_play_options) */
  const char* soundfont; /* NULL or "": $QUAVLO_SOUNDFONT, else Debian's GM soundfonts */
  int sample_rate;       /* output frames a second */
  double tail_seconds;   /* the release after the end of play */
  /* Added after 0.2.0 (a smaller size gives these their defaults): */
  double gain_db; /* decibels added to the level, -60 to 60; 0 */
  int normalize;  /* quavlo_render_pcm: 1 sets the peak to -1 dBFS before the gain, as
                     quavlo --render does by default; 0 keeps the synth's own level, as
                     --normalize off. A renderer, which cannot know the peak, never
                     normalises. */
  int cores;      /* the synth's threads, 1 to 256; 0: the machine's cores, at most 4 (as
                     --jobs). With more than one the synth's threads take its voices as
                     they come free and sum them in their own order, so the samples can
                     differ in the last bits between renders: 1 gives the same samples
                     every time. */
  /* Not NULL: this soundfont (over soundfont), which must live until the call that takes the
   * settings returns (a renderer keeps what it needs). NULL: soundfont. */
  const quavlo_soundfont* soundfont_handle;
} quavlo_render_settings;

/* A soundfont read from the file at path into memory, or copied from size bytes of the host's
 * (a SoundFont 2 file's bytes; the host may free them after the call). Renderers and renders
 * made with it read no file, and the synths that play it at the same time share its samples:
 * the soundfont is loaded once for all. The handle may be freed while renderers use it.
 * A file that cannot be read, or bytes that are not a SoundFont 2 file, give
 * QUAVLO_ERROR_RENDER. */
QUAVLO_API quavlo_status quavlo_soundfont_load(const char* path, quavlo_soundfont** soundfont,
                                               quavlo_error* error);
QUAVLO_API quavlo_status quavlo_soundfont_from_memory(const void* bytes, size_t size,
                                                      quavlo_soundfont** soundfont,
                                                      quavlo_error* error);
QUAVLO_API void quavlo_soundfont_free(quavlo_soundfont* soundfont);

/* 44100 frames a second, a tail of 2 seconds, the default soundfont, gain 0, normalize 1,
 * cores 0, no soundfont handle: the fields within size bytes of the struct (the whole struct
 * as this header has it, by the macro below), and size set to that. */
QUAVLO_API void quavlo_render_settings_init_size(quavlo_render_settings* settings, size_t size);
/* The struct has grown since 0.2.0: a host built against this header inits all of it, and a
 * host built against 0.2.0's, which calls the function of that name, gets 0.2.0's fields
 * alone (the library never writes past them). */
QUAVLO_API void quavlo_render_settings_init(quavlo_render_settings* settings);
#define quavlo_render_settings_init(settings) \
  quavlo_render_settings_init_size((settings), sizeof *(settings))

/* Renders the song on the built-in synth into 16-bit stereo PCM in memory, the samples of
 * quavlo --render's WAV file. QUAVLO_ERROR_UNSUPPORTED when built without the synth. */
QUAVLO_API quavlo_status quavlo_render_pcm(const quavlo_song* song,
                                           const quavlo_play_options* options,
                                           const quavlo_render_settings* settings,
                                           quavlo_output** output, quavlo_error* error);

/* ---- Renderers: the sound in pieces, for a host's audio callback ---------------------------- */

typedef struct quavlo_renderer quavlo_renderer;

/* A renderer of the song with the controls (NULL: none) and the settings (NULL: the
 * defaults), at its first frame. It plays the song offline first (bounded as the offline
 * tools are) and loads the soundfont: it is made outside the audio callback. Its frames are
 * those of quavlo_render_pcm with normalize 0 and the same settings, and of quavlo --render
 * --normalize off with the same --gain, --rate, --tail and soundfont, however many are read
 * at a time (with cores 1; see cores). It holds what it needs of the song: the song may be
 * freed first.
 * QUAVLO_ERROR_UNSUPPORTED when built without the synth. */
QUAVLO_API quavlo_status quavlo_renderer_new(const quavlo_song* song,
                                             const quavlo_play_options* options,
                                             const quavlo_render_settings* settings,
                                             quavlo_renderer** renderer, quavlo_error* error);
QUAVLO_API void quavlo_renderer_free(quavlo_renderer* renderer);

/* Writes the next frames frames into out, 2 interleaved samples each (left, right): the
 * song's, then silence once it and its tail are over. Returns the number of the song's frames
 * among them (frames, then fewer at the end, then 0). A read allocates no memory of its own
 * and waits on no lock, so it may run in a real-time audio callback (a FluidSynth built with
 * OpenMP, as Debian's is, has its OpenMP runtime allocate a small block for each block it
 * mixes: docs/library.md); with cores above 1 the synth shares the work of a read with
 * threads of its own. NULL renderer or out: 0, nothing written. */
QUAVLO_API size_t quavlo_renderer_read_float(quavlo_renderer* renderer, size_t frames, float* out);
/* The same frames at 16 bits, rounded as quavlo_render_pcm rounds them. */
QUAVLO_API size_t quavlo_renderer_read_s16(quavlo_renderer* renderer, size_t frames, int16_t* out);
/* The frames of the render in all (play and tail), and the frames read so far. */
QUAVLO_API int64_t quavlo_renderer_frames(const quavlo_renderer* renderer);
QUAVLO_API int64_t quavlo_renderer_position(const quavlo_renderer* renderer);
/* The sample rate of its frames. */
QUAVLO_API int quavlo_renderer_sample_rate(const quavlo_renderer* renderer);

/* What sounds within the frames of the last read, for a host that shows the music (a piano
 * roll, lyrics, a game's beat): every message the play sent there (those MIDI cannot carry
 * too, as a player gives them) and every "!M" box, in the order of play. The renderer does
 * not wait on a box: what a box does is the host's. Asking allocates nothing and may be done
 * in the callback, after the read. */
QUAVLO_API size_t quavlo_renderer_event_count(const quavlo_renderer* renderer);
/* Fills *event with event index of the last read (kind QUAVLO_EVENT_MESSAGE or
 * QUAVLO_EVENT_TEXT, ms on the renderer's position's clock, pass -1: the renderer does not
 * count passes; a box's text lives as long as the renderer, until its next seek) and *frame
 * (may be NULL) with the frame at which it sounds from the start of that read. Returns 1, or
 * 0 for an index past the last. */
QUAVLO_API int quavlo_renderer_event(const quavlo_renderer* renderer, size_t index,
                                     quavlo_event* event, int64_t* frame);

/* Where the next frame read lies in the play of the renderer's controls, in ms (frames
 * counted down to whole ms; after a seek, from the point sought), and the section that plays
 * there. */
QUAVLO_API int64_t quavlo_renderer_position_ms(const quavlo_renderer* renderer);
QUAVLO_API int quavlo_renderer_section(const quavlo_renderer* renderer);
/* Goes to ms of the play of the renderer's controls with the same state as playing up to it:
 * the synth starts anew, is sent every program change, control change, bend and channel
 * pressure before ms, in order (no notes: what sounds at ms is not heard), and plays on from
 * ms; past the end of play,
 * the tail alone. Not for the audio callback: it plays the song offline again (a host seeks
 * on another thread while the callback does not read, or swaps in a second renderer). */
QUAVLO_API quavlo_status quavlo_renderer_seek_ms(quavlo_renderer* renderer, int64_t ms,
                                                 quavlo_error* error);
/* Goes to the start of a section as from_section does (the sections before it run silently,
 * then each channel's program, controllers and bend are sent): the frames are then those of a
 * renderer made with that from_section. The position goes on from the time at which the
 * section first starts in the play as made (0 when it does not start there). Sections that do
 * not fit the controls fail with QUAVLO_ERROR_ARGUMENT ("section 9: the song's sections are 0
 * to 5"). Not for the audio callback either. */
QUAVLO_API quavlo_status quavlo_renderer_seek_section(quavlo_renderer* renderer, int section,
                                                      quavlo_error* error);

/* ---- Check ------------------------------------------------------------------------------- */

typedef struct quavlo_check quavlo_check;

/* Loads and plays the song offline and records what quavlo --check reports: the mistakes that
 * play without failing, found in the text before play, the failure if any, the warnings of
 * play, each with its file place, and the summary. A song that fails is a result, not
 * an error (quavlo_check_fails says so). shown_path names the file in the report (NULL:
 * "song"). */
QUAVLO_API quavlo_status quavlo_check_song(const void* bytes, size_t size, const char* shown_path,
                                           quavlo_check** check, quavlo_error* error);
/* The same, the bytes read in the encoding (as quavlo_song_load_encoded). */
QUAVLO_API quavlo_status quavlo_check_song_encoded(const void* bytes, size_t size,
                                                   quavlo_encoding encoding, const char* shown_path,
                                                   quavlo_check** check, quavlo_error* error);
QUAVLO_API void quavlo_check_free(quavlo_check* check);

/* 1 when the song fails to load or to play, else 0. */
QUAVLO_API int quavlo_check_fails(const quavlo_check* check);
/* The records in the order of the report: the warnings found before play, the failure, the
 * warnings of play; the notes of a record follow it. */
QUAVLO_API size_t quavlo_check_count(const quavlo_check* check);
QUAVLO_API const quavlo_diagnostic* quavlo_check_diagnostic(const quavlo_check* check,
                                                            size_t index);
/* The summary lines ("summary of PATH:" and what follows); "" when the song fails to load. */
QUAVLO_API const char* quavlo_check_summary(const quavlo_check* check);
/* The whole report: the line of each record, as FILE:LINE:COL: SEVERITY: ..., then the
 * summary. */
QUAVLO_API const char* quavlo_check_report(const quavlo_check* check);

#ifdef __cplusplus
}
#endif

#endif /* QUAVLO_QUAVLO_H */
