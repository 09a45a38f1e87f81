#include "app/live_play.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "app/live_outputs.h"
#include "app/platform.h"
#include "app/song_source.h"
#include "app/text_escape.h"
#include "song/song_error.h"

namespace quavlo {

namespace {

// A "!M" box without a window: the text on stderr, and on a terminal a wait for Enter.
class ConsoleMessageBox : public MessageBox {
 public:
  explicit ConsoleMessageBox(LogOutput* log) : log_(log) {}
  void Show(const Stamp& at, std::string_view text) override {
    if (log_) log_->Message(at, text);
    std::cerr << "\n!M: " << EscapeSongText(text) << '\n';
    if (StdinIsTerminal()) {
      std::cerr << "(press Enter to go on)" << std::flush;
      // A signal while the box waits ends play at once: no command after the box is read.
      if (!WaitForEnter()) throw PlayInterrupted{};
    }
  }

 private:
  LogOutput* log_;
};

// The status line on a terminal: section k of n and the elapsed time.
class StatusLine : public PlayObserver {
 public:
  void OnSection(int section, int lastSection, std::int64_t ms) override {
    const std::int64_t s = ms / 1000;
    std::fprintf(stderr, "\rsection %d of %d  %02lld:%02lld ", section + 1, lastSection + 1,
                 static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    std::fflush(stderr);
  }
  ~StatusLine() override { std::fputs("\n", stderr); }
};

std::int64_t ClockMicros(const void* clock) {
  return static_cast<const SteadyClock*>(clock)->NowMicros();
}

int SignalExitStatus(int signo) {
  return 128 + signo;
}

}  // namespace

int PlayLive(const Options& o) {
  const std::string shownPath = EscapeUtf8(o.song);
  InstanceLock lock;
  std::string lockError;
  if (!lock.Acquire(lockError)) {
    std::cerr << "quavlo: " << EscapeControls(lockError) << "\n";
    return kExitOtherInstance;
  }
  InstallStopSignals();

  Song song;
  try {
    song = LoadSong(ReadSongBytes(o.song));
  } catch (const SongError& e) {
    std::cerr << shownPath << ": " << EscapeControls(e.Describe()) << "\n";
    return kExitFailure;
  }

  std::unique_ptr<std::ofstream> logFile;
  if (!o.log.empty()) {
    logFile = std::make_unique<std::ofstream>(o.log, std::ios::trunc);
    if (!*logFile) {
      std::cerr << "quavlo: cannot write the log file " << EscapeUtf8(o.log) << "\n";
      return kExitFailure;
    }
  }

  std::unique_ptr<LiveOutput> output =
      o.port.empty() ? OpenSynthOutput(o.soundfont) : OpenPortOutput(o.port);

  SteadyClock clock;
  std::unique_ptr<LogOutput> log;
  MessageOut* out = output.get();
  if (logFile) {
    log = std::make_unique<LogOutput>(*output, *logFile, &clock, &ClockMicros, EscapeUtf8(o.log));
    out = log.get();
  }
  ConsoleMessageBox box(log.get());
  StopFile stop(StopFilePath());
  std::unique_ptr<StatusLine> status;
  if (!o.quiet && StderrIsTerminal()) status = std::make_unique<StatusLine>();

  PlayOptions play;
  play.tickLimit = o.ticks;
  play.stop = &stop;
  play.observer = status.get();
  const PlayEnd end = Play(song, *out, box, clock, play);
  status.reset();
  if (log) log->End(end);
  // A log that could not be written to its end is a file that could not be written.
  const bool logFailed = log && log->Failed();

  switch (end.kind) {
    case EndKind::kFailure:
      std::cerr << shownPath << ": " << EscapeControls(end.detail) << "\n";
      return kExitFailure;
    case EndKind::kInterrupted:
      return SignalExitStatus(PendingSignal());
    case EndKind::kNewerVersion:
      std::cerr << "This song requires a newer version of QUAVLO Please update your QUAVLO "
                   "using the URL below.\n";
      return kExitNewerVersion;
    default:
      return logFailed ? kExitFailure : kExitOk;
  }
}

}  // namespace quavlo
