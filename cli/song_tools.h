// SPDX-License-Identifier: MIT
// The song tools of the command line: trace, export, render, roll, check and import.
#pragma once

#include <memory>
#include <string>

#include "cli/cli.h"
#include "include/quavlo/quavlo.h"
#include "play/diagnostics.h"
#include "play/play_loop.h"

namespace quavlo {

// The playback controls of the command line as play options, and as the library's.
PlayOptions ControlsOf(const Options& o);

// The line of a diagnostic as the program prints it: the fix of reading the file as UTF-8
// names the program's option.
std::string DiagnosticLine(const std::string& shown, Diagnostic d);
quavlo_play_options LibraryControlsOf(const Options& o);

// The playback controls against the song: false, with the line printed, when they name a
// section or voice the song does not have (a fault of the command line: exit status 2).
bool ControlsFit(const Options& o, const Song& song);

struct SongFree {
  void operator()(quavlo_song* song) const { quavlo_song_free(song); }
};
using SongHandle = std::unique_ptr<quavlo_song, SongFree>;

// The song of a file's bytes, loaded through the library in the encoding of the command line;
// null with the error on a failure. The file's warnings go to stderr.
SongHandle LoadSongHandle(const Options& o, const std::string& bytes, quavlo_error& error);

// The lines of an error of the song (null: of its loading) on stderr, in the form of a
// compiler's messages ("FILE:LINE:COL: error: ..." and its notes).
void PrintErrorLines(const std::string& shown, const quavlo_song* song, const quavlo_error& error);

// The song of a file's bytes loaded on the core's own interface (live play and the render),
// with the Windows-1252 bytes it was loaded from. A failure, or a warning of the file, is
// printed as the library's modes print it; false on a failure.
struct CoreSong {
  std::string bytes;
  Song song;
};
bool LoadCoreSong(const Options& o, std::string file, CoreSong& out);

// A failure of play of a song loaded by LoadCoreSong, printed in the same form.
// bytes: the Windows-1252 bytes the song was loaded from.
void PrintPlayFailure(const Options& o, std::string_view bytes, const PlayEnd& end);

// The song file's bytes, or standard input's for the song "-". Throws SongError.
std::string ReadSongOf(const Options& o);

// Whether everything written to standard output so far has reached it, flushed now. When a
// write failed (a full disk, a reader that has gone), says so on stderr, once in a run
// ("quavlo: cannot write WHAT to standard output"; what: "the trace", say, or null), and
// returns false: a report or a file that never arrives is a failure of the run.
bool StandardOutputWritten(const char* what = nullptr);

// The song tools; each returns the exit status.
int RunExport(const Options& o);
int RunRoll(const Options& o);
int RunCheck(const Options& o);
int RunRender(const Options& o);
int RunImport(const Options& o);

}  // namespace quavlo
