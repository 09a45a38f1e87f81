// SPDX-License-Identifier: MIT
// The program's options as the command line gives them.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/exit_status.h"
#include "tools/audio_file.h"

namespace quavlo {

enum class Mode {
  kPlay,
  kTrace,
  kStop,
  kListPorts,
  kHelp,
  kVersion,
  kExport,
  kRender,
  kCheck,
  kRoll,
  kImport,
  kTempoTable,
  kLsp
};

// The song or output path that stands for standard input or output.
inline constexpr const char* kStandardStream = "-";

struct Options {
  Mode mode = Mode::kPlay;
  std::string song = "quavlo.dat";    // "-": standard input
  std::optional<std::int32_t> ticks;  // --ticks N
  std::string soundfont;              // --soundfont FILE
  std::string port;                   // --port NAME|NUMBER
  std::string log;                    // --log FILE
  bool quiet = false;                 // -q, --quiet: no status line or progress bar
  bool noGui = false;                 // --no-gui: the notice and "!M" boxes on the terminal
  bool werror = false;                // --werror: a warning of --check fails it
  // The song tools and the playback controls.
  std::string output;            // --export, --render, --roll FILE
  double tailSeconds = 2.0;      // --tail SECONDS (render)
  int sampleRate = 44100;        // --rate HZ (render; Opus: 48000)
  AudioFileSettings renderFile;  // --format, --bits (render), or the output's extension
  bool normalize = true;         // --normalize peak|off (render)
  double gainDb = 0;             // --gain DB (render)
  int exportFormat = 1;          // --export-format 0|1
  int ppq = 0;                   // --ppq N (export): MIDI ticks a quarter; 0: the beat's
  int beat = 0;                  // --beat TICKS (export): ticks of play a quarter; 0: found
  int timeNumerator = 0;         // --time-signature N/D (export); 0: from the sections
  int timeDenominator = 4;
  int jobs = 0;                    // --jobs N (render); 0: the machine's cores, at most 4
  bool draft = false;              // --quality draft (render)
  int polyphony = 0;               // --polyphony N (render); 0: sized for the song
  std::optional<int> fromSection;  // --from SECTION
  std::optional<int> toSection;    // --to SECTION
  std::bitset<64> mute;            // --mute VOICES
  std::bitset<64> solo;            // --solo VOICES
  bool loop = false;               // --loop (live play)
  bool utf8 = false;               // --encoding utf-8: the song file is UTF-8
  bool watch = false;              // --watch (live play)
  std::optional<double> stopWait;  // --stop --wait [SECONDS]: how long to wait for the end
  // --import FILE.mid (the file is in song): --output or -o, --tick-ms, --tempo.
  std::optional<int> tickMs;
  std::optional<int> tempo;
  double tempoTableBpm = 0;  // --tempo-table BPM
};

// --stop --wait SECONDS at most (its default is in its row of cli/option_table.cpp).
constexpr double kMaxStopWaitSeconds = 3600;

struct ParseResult {
  Options options;
  std::string error;  // non-empty: a usage error
};

// Reads the arguments as the rows of cli/option_table.cpp say.
ParseResult ParseCommandLine(const std::vector<std::string>& args);

// The song's name in messages: its path, escaped for a terminal, or "<stdin>".
std::string ShownSong(const Options& o);

// Of the candidates, the one that `given` most likely misspells (or begins, when it begins
// only one); empty when none is near enough.
std::string DidYouMean(const std::string& given, const std::vector<std::string>& candidates);

// --help, made from the same rows.
std::string HelpText();

}  // namespace quavlo
