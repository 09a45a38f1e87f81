#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/live_play.h"
#include "cli/song_tools.h"
#include "outputs/live_outputs.h"
#include "platform/platform.h"
#include "platform/song_source.h"
#include "play/text_escape.h"
#include "play/trace.h"
#include "song/song_error.h"

namespace {

// The trace goes through the library's C API, as a host's would.
void PrintTraceLine(void* user, const quavlo_event* event) {
  std::ostream& out = *static_cast<std::ostream*>(user);
  char line[256];
  const std::size_t n = quavlo_trace_line(event, line, sizeof line);
  if (n < sizeof line) {
    out.write(line, static_cast<std::streamsize>(n));
  } else {
    std::string longer(n + 1, '\0');
    quavlo_trace_line(event, longer.data(), longer.size());
    out.write(longer.data(), static_cast<std::streamsize>(n));
  }
  out.put('\n');
}

int TraceFailure(const quavlo::Options& o, const std::string& detail) {
  std::cout << quavlo::EndLine({quavlo::EndKind::kFailure, detail, {0, 0}}) << '\n';
  std::cerr << quavlo::EscapeUtf8(o.song) << ": " << quavlo::EscapeControls(detail) << '\n';
  return quavlo::kExitFailure;
}

int RunTrace(const quavlo::Options& o) {
  std::string bytes;
  try {
    bytes = quavlo::ReadSongBytes(o.song);
  } catch (const quavlo::SongError& e) {
    return TraceFailure(o, e.Describe());
  }
  std::ios::sync_with_stdio(false);
  quavlo_error error;
  const quavlo::SongHandle song = quavlo::LoadSongHandle(bytes, error);
  if (!song) return TraceFailure(o, error.message);
  quavlo_play_options controls;
  quavlo_play_options_init(&controls);
  controls.tick_limit = o.ticks.value_or(0);
  quavlo_player* raw = nullptr;
  if (quavlo_player_new(song.get(), &controls, &raw, &error) != QUAVLO_OK) {
    return TraceFailure(o, error.message);
  }
  const std::unique_ptr<quavlo_player, decltype(&quavlo_player_free)> player(raw,
                                                                             &quavlo_player_free);
  quavlo_player_set_callback(player.get(), PrintTraceLine, &std::cout);
  const quavlo_status status = quavlo_player_run(player.get(), &error);
  std::cout.flush();
  if (status != QUAVLO_OK) {
    std::cerr << quavlo::EscapeUtf8(o.song) << ": " << quavlo::EscapeControls(error.message)
              << '\n';
    return quavlo::kExitFailure;
  }
  return quavlo_player_end(player.get()) == QUAVLO_END_NEWER_VERSION ? quavlo::kExitNewerVersion
                                                                     : quavlo::kExitOk;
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
      return quavlo::RequestStop();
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
