// SPDX-License-Identifier: MIT
// The program's entry: reads the command line and runs the mode it asks for.
#include <array>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/live_play.h"
#include "cli/song_tools.h"
#include "cli/stop_player.h"
#ifdef QUAVLO_WITH_LSP
#include "lsp/language_server.h"
#endif
#include "outputs/live_outputs.h"
#include "platform/platform.h"
#include "platform/song_source.h"
#include "play/text_escape.h"
#include "play/trace.h"
#include "song/song_error.h"
#include "tools/tempo_table.h"

namespace {

// The trace goes through the library's C API, as a host's would. Its lines are gathered into
// large blocks: a trace may run to millions of lines, and a stream call each costs more than
// making the line.
class TraceBlocks {
 public:
  explicit TraceBlocks(std::ostream& out) : out_(out) {}
  TraceBlocks(const TraceBlocks&) = delete;
  TraceBlocks& operator=(const TraceBlocks&) = delete;
  ~TraceBlocks() { Flush(); }

  static void Print(void* user, const quavlo_event* event) {
    static_cast<TraceBlocks*>(user)->Add(*event);
  }
  void Flush() {
    out_.write(block_.data(), static_cast<std::streamsize>(used_));
    used_ = 0;
  }

 private:
  static constexpr std::size_t kBlock = 1 << 16;
  static constexpr std::size_t kLineRoom = 256;

  void Add(const quavlo_event& event) {
    if (kBlock - used_ < kLineRoom + 1) Flush();
    const std::size_t n = quavlo_trace_line(&event, block_.data() + used_, kLineRoom);
    if (n < kLineRoom) {
      used_ += n;
    } else {  // a "!M" text or an error longer than a short line
      Flush();
      std::string longer(n + 1, '\0');
      quavlo_trace_line(&event, longer.data(), longer.size());
      out_.write(longer.data(), static_cast<std::streamsize>(n));
    }
    block_[used_++] = '\n';
  }

  std::ostream& out_;
  std::array<char, kBlock> block_;
  std::size_t used_ = 0;
};

// The end line of a trace that fails before play, and the error lines on stderr.
int TraceFailure(const quavlo::Options& o, const quavlo_song* song, const quavlo_error& error) {
  std::cout << quavlo::EndLine({quavlo::EndKind::kFailure, error.message, {0, 0}}) << '\n';
  std::cout.flush();
  quavlo::PrintErrorLines(quavlo::ShownSong(o), song, error);
  return quavlo::kExitFailure;
}

int RunTrace(const quavlo::Options& o) {
  std::string bytes;
  quavlo_error error;
  try {
    bytes = quavlo::ReadSongOf(o);
  } catch (const quavlo::SongError& e) {
    const std::string detail = e.Describe();
    std::snprintf(error.message, sizeof error.message, "%s", detail.c_str());
    std::snprintf(error.reason, sizeof error.reason, "%s", detail.c_str());
    error.line = error.column = error.section = error.voice = error.offset = -1;
    return TraceFailure(o, nullptr, error);
  }
  std::ios::sync_with_stdio(false);
  const quavlo::SongHandle song = quavlo::LoadSongHandle(o, bytes, error);
  if (!song) return TraceFailure(o, nullptr, error);
  quavlo_play_options controls;
  quavlo_play_options_init(&controls);
  controls.tick_limit = o.ticks.value_or(0);
  quavlo_player* raw = nullptr;
  if (quavlo_player_new(song.get(), &controls, &raw, &error) != QUAVLO_OK) {
    return TraceFailure(o, song.get(), error);
  }
  const std::unique_ptr<quavlo_player, decltype(&quavlo_player_free)> player(raw,
                                                                             &quavlo_player_free);
  quavlo_status status;
  {
    auto blocks = std::make_unique<TraceBlocks>(std::cout);
    quavlo_player_set_callback(player.get(), TraceBlocks::Print, blocks.get());
    status = quavlo_player_run(player.get(), &error);
  }
  // A full disk, or a pipe whose reader has gone (EPIPE).
  if (!quavlo::StandardOutputWritten("the trace")) return quavlo::kExitFailure;
  if (status != QUAVLO_OK) {
    quavlo::PrintErrorLines(quavlo::ShownSong(o), song.get(), error);
    return quavlo::kExitFailure;
  }
  return quavlo_player_end(player.get()) == QUAVLO_END_NEWER_VERSION ? quavlo::kExitNewerVersion
                                                                     : quavlo::kExitOk;
}

// A file the run would write that is the song itself: refused, so the song stays as it is.
bool WritesOverTheSong(const quavlo::Options& o) {
  using quavlo::Mode;
  const char* option = o.mode == Mode::kExport   ? "--export"
                       : o.mode == Mode::kRender ? "--render"
                       : o.mode == Mode::kRoll   ? "--roll"
                       : o.mode == Mode::kPlay   ? "--log"
                       : o.mode == Mode::kImport ? "--output"
                                                 : nullptr;
  if (option == nullptr) return false;
  const std::string& target = o.mode == Mode::kPlay ? o.log : o.output;
  if (target.empty() || target == quavlo::kStandardStream) return false;
  // A song on standard input is a file too when the shell opened one there ("< song.dat").
  const bool fromStdin = o.song == quavlo::kStandardStream;
  const std::optional<quavlo::FileId> song =
      fromStdin ? quavlo::StdinFileIdentity() : quavlo::IdentityOf(quavlo::PathFromUtf8(o.song));
  if (!song || song != quavlo::IdentityOf(quavlo::PathFromUtf8(target))) return false;
  std::cerr << "quavlo: " << option << " " << quavlo::EscapeUtf8(target) << " names the song file"
            << (fromStdin ? " read on standard input" : " itself")
            << "; nothing is written over it\n";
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
    case quavlo::Mode::kImport:
      return quavlo::RunImport(o);
    case quavlo::Mode::kTempoTable:
      std::cout << quavlo::TempoTableText(o.tempoTableBpm);
      return quavlo::kExitOk;
    case quavlo::Mode::kLsp:
#ifdef QUAVLO_WITH_LSP
      return quavlo::lsp::RunLanguageServer(stdin, stdout, stderr);
#else
      std::cerr << "quavlo: this build has no language server (--lsp)\n";
      return quavlo::kExitFailure;
#endif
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
    const int status = Run(o);
    // Whatever a mode wrote to standard output must have reached it: a help text, a list of
    // ports or a log that cannot be written fails the run too.
    if (status != quavlo::kExitFailure && !quavlo::StandardOutputWritten()) {
      return quavlo::kExitFailure;
    }
    return status;
  } catch (const std::exception& e) {
    std::cerr << quavlo::ShownSong(o)
              << ": error: " << quavlo::EscapeControls(quavlo::DescribeFailure(e)) << '\n';
  } catch (...) {
    std::cerr << quavlo::ShownSong(o) << ": error: an unexpected failure\n";
  }
  return quavlo::kExitFailure;
}
