// SPDX-License-Identifier: MIT
// Helpers of the unit tests: song files from lines, traces of runs, the C API's objects.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "include/quavlo/quavlo.h"
#include "play/trace.h"

namespace quavlo::test {

// A song file's bytes from a title and song text lines, joined with CR LF.
std::string SongBytes(std::string_view songText, std::string_view title = "Test");

// The trace of a song's bytes, as lines.
std::vector<std::string> Trace(std::string_view bytes, const TraceOptions& options = {});

// The trace of a one-section song text, without the 64 start-up lines and with the end line.
std::vector<std::string> PlayLines(std::string_view songText, const TraceOptions& options = {});

// Every mismatch between two traces, with its line number; empty when they agree.
std::string CompareTraces(const std::vector<std::string>& expected,
                          const std::vector<std::string>& actual);

std::vector<std::string> SplitLines(std::string_view text);

// The lines of notes of one voice in a row at one stamp ("PASS MS"), channel 0: each note
// switches the one before it off (note 0 before the voice's first note), then sounds.
std::vector<std::string> Notes(const std::string& stamp, int previous,
                               std::initializer_list<int> notes);

// A file's bytes, as they are.
std::string ReadAll(const std::filesystem::path& p);

// The C API's songs, players and outputs, each freed when its pointer goes.
struct SongFree {
  void operator()(quavlo_song* s) const { quavlo_song_free(s); }
};
struct PlayerFree {
  void operator()(quavlo_player* p) const { quavlo_player_free(p); }
};
struct OutputFree {
  void operator()(quavlo_output* o) const { quavlo_output_free(o); }
};
using SongPtr = std::unique_ptr<quavlo_song, SongFree>;
using PlayerPtr = std::unique_ptr<quavlo_player, PlayerFree>;
using OutputPtr = std::unique_ptr<quavlo_output, OutputFree>;

// The C API's song of a file's bytes; fails the test when it does not load.
SongPtr Load(const std::string& bytes);

// A C API player of the song; fails the test when it cannot be made.
PlayerPtr NewPlayer(const quavlo_song* song, const quavlo_play_options* options = nullptr);

}  // namespace quavlo::test

namespace quavlo::test {

// The 64 start-up lines: for each channel, controllers 100, 101 and 6 (= 24) and bend 8191.
std::vector<std::string> StartUpLines();
// The 48 lines of silencing every channel at the given pass and time.
std::vector<std::string> SilenceLines(int pass, long long ms);
// The trace of a one-section song text without the start-up lines and without the silencing
// before the end line, which is kept; fails the test when either is not where it must be.
std::vector<std::string> Body(std::string_view songText, const TraceOptions& options = {});

// A case of a table of small songs: a one-section song text and its expected Body.
struct BodyCase {
  const char* name;
  std::string text;
  std::vector<std::string> expected;
};
// Cases show as their names in test listings.
inline void PrintTo(const BodyCase& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace quavlo::test
