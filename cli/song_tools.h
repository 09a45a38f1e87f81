#pragma once

#include <memory>
#include <string>

#include "cli/cli.h"
#include "include/quavlo/quavlo.h"
#include "play/play_loop.h"

namespace quavlo {

// The playback controls of the command line as play options, and as the library's.
PlayOptions ControlsOf(const Options& o);
quavlo_play_options LibraryControlsOf(const Options& o);

struct SongFree {
  void operator()(quavlo_song* song) const { quavlo_song_free(song); }
};
using SongHandle = std::unique_ptr<quavlo_song, SongFree>;

// The song of a file's bytes, loaded through the library; null with the error on a failure.
SongHandle LoadSongHandle(const std::string& bytes, quavlo_error& error);

// The song tools; each returns the exit status.
int RunExport(const Options& o);
int RunRoll(const Options& o);
int RunCheck(const Options& o);
int RunRender(const Options& o);

}  // namespace quavlo
