#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/exit_status.h"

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
  kRoll
};

struct Options {
  Mode mode = Mode::kPlay;
  std::string song = "quavlo.dat";
  std::optional<std::int32_t> ticks;  // --ticks N
  std::string soundfont;              // --soundfont FILE
  std::string port;                   // --port NAME|NUMBER
  std::string log;                    // --log FILE
  bool quiet = false;
  bool noGui = false;   // --no-gui: the notice and "!M" boxes on the terminal
  bool werror = false;  // --werror: a warning of --check fails it
  // The song tools and the playback controls.
  std::string output;              // --export, --render, --roll FILE
  double tailSeconds = 2.0;        // --tail SECONDS (render)
  int sampleRate = 44100;          // --rate HZ (render)
  int jobs = 0;                    // --jobs N (render); 0: the machine's cores, at most 4
  std::optional<int> fromSection;  // --from SECTION
  std::optional<int> toSection;    // --to SECTION
  std::bitset<64> mute;            // --mute VOICES
  std::bitset<64> solo;            // --solo VOICES
  bool loop = false;               // --loop (live play)
  bool utf8 = false;               // --encoding utf-8: the song file is UTF-8
  bool watch = false;              // --watch (live play)
  std::optional<double> stopWait;  // --stop --wait [SECONDS]: how long to wait for the end
};

// --stop --wait without SECONDS: longer than the slowest player takes to see a request (50
// ticks of 573 ms at tempo 1).
constexpr double kDefaultStopWaitSeconds = 30;
constexpr double kMaxStopWaitSeconds = 3600;

struct ParseResult {
  Options options;
  std::string error;  // non-empty: a usage error
};

ParseResult ParseCommandLine(const std::vector<std::string>& args);

std::string HelpText();

}  // namespace quavlo
