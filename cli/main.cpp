#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/live_play.h"
#include "cli/song_tools.h"
#include "cli/stop_player.h"
#include "outputs/live_outputs.h"
#include "platform/platform.h"
#include "platform/song_source.h"
#include "play/text_escape.h"
#include "play/trace.h"
#include "song/song_error.h"

namespace {

int ExitStatusOf(const quavlo::PlayEnd& end) {
  switch (end.kind) {
    case quavlo::EndKind::kFailure:
      return quavlo::kExitFailure;
    case quavlo::EndKind::kNewerVersion:
      return quavlo::kExitNewerVersion;
    default:
      return quavlo::kExitOk;
  }
}

int RunTrace(const quavlo::Options& o) {
  std::string bytes;
  try {
    bytes = quavlo::ReadSongBytes(o.song);
  } catch (const quavlo::SongError& e) {
    std::cout << quavlo::EndLine({quavlo::EndKind::kFailure, e.Describe(), {0, 0}}) << '\n';
    std::cerr << quavlo::EscapeUtf8(o.song) << ": " << quavlo::EscapeControls(e.Describe()) << '\n';
    return quavlo::kExitFailure;
  }
  std::ios::sync_with_stdio(false);
  quavlo::TraceOptions t;
  t.tickLimit = o.ticks;
  const quavlo::PlayEnd end = quavlo::TraceSong(bytes, std::cout, t);
  std::cout.flush();
  if (!std::cout) {  // a full disk, or a pipe whose reader has gone (EPIPE)
    std::cerr << "quavlo: cannot write the trace to standard output\n";
    return quavlo::kExitFailure;
  }
  if (end.kind == quavlo::EndKind::kFailure) {
    std::cerr << quavlo::EscapeUtf8(o.song) << ": " << quavlo::EscapeControls(end.detail) << '\n';
  }
  return ExitStatusOf(end);
}

// A file the run would write that is the song itself: refused, so the song stays as it is.
bool WritesOverTheSong(const quavlo::Options& o) {
  using quavlo::Mode;
  const char* option = o.mode == Mode::kExport   ? "--export"
                       : o.mode == Mode::kRender ? "--render"
                       : o.mode == Mode::kRoll   ? "--roll"
                       : o.mode == Mode::kPlay   ? "--log"
                                                 : nullptr;
  if (option == nullptr) return false;
  const std::string& target = o.mode == Mode::kPlay ? o.log : o.output;
  if (target.empty() ||
      !quavlo::SameFile(quavlo::PathFromUtf8(target), quavlo::PathFromUtf8(o.song))) {
    return false;
  }
  std::cerr << "quavlo: " << option << " " << quavlo::EscapeUtf8(target)
            << " names the song file itself; nothing is written over it\n";
  return true;
}

int Run(const quavlo::Options& o) {
  switch (o.mode) {
    case quavlo::Mode::kHelp:
      std::cout << quavlo::HelpText();
      return quavlo::kExitOk;
    case quavlo::Mode::kVersion:
      std::cout << "quavlo " QUAVLO_VERSION "\n";
      return 0;
    case quavlo::Mode::kTrace:
      return RunTrace(o);
    case quavlo::Mode::kStop:
      return quavlo::StopPlayer(o);
    case quavlo::Mode::kListPorts:
      return quavlo::ListPorts();
    case quavlo::Mode::kPlay:
      return quavlo::PlayLive(o);
    case quavlo::Mode::kExport:
      return quavlo::RunExport(o);
    case quavlo::Mode::kRender:
      return quavlo::RunRender(o);
    case quavlo::Mode::kCheck:
      return quavlo::RunCheck(o);
    case quavlo::Mode::kRoll:
      return quavlo::RunRoll(o);
  }
  return quavlo::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  quavlo::PrepareStandardStreams();
  const quavlo::ParseResult parsed = quavlo::ParseCommandLine(quavlo::ProgramArguments(argc, argv));
  if (!parsed.error.empty()) {
    std::cerr << "quavlo: " << quavlo::EscapeUtf8(parsed.error)
              << "; quavlo --help lists the options\n";
    return quavlo::kExitUsage;
  }
  const quavlo::Options& o = parsed.options;
  if (WritesOverTheSong(o)) return quavlo::kExitFailure;
  // Whatever a mode does not handle itself ends here, in the error line every failure gets:
  // the song file, then what went wrong. Play has silenced the channels on its way out.
  try {
    return Run(o);
  } catch (const std::exception& e) {
    std::cerr << quavlo::EscapeUtf8(o.song) << ": "
              << quavlo::EscapeControls(quavlo::DescribeFailure(e)) << '\n';
  } catch (...) {
    std::cerr << quavlo::EscapeUtf8(o.song) << ": an unexpected failure\n";
  }
  return quavlo::kExitFailure;
}
