// SPDX-License-Identifier: MIT
// Live play on the built-in synth or a MIDI port, with the playback controls.
#include "cli/live_play.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "cli/song_tools.h"
#include "cli/song_watch.h"
#include "outputs/live_outputs.h"
#include "platform/notice_window.h"
#include "platform/platform.h"
#include "platform/song_source.h"
#include "play/offline.h"
#include "play/play_loop.h"
#include "play/text_escape.h"
#include "song/song_change.h"
#include "song/song_error.h"

namespace quavlo {

namespace {

// A "!M" box: the window's box when there is one; without, the text on stderr, and on a
// terminal a wait for Enter. The time the box is open is not play time: the schedule moves
// by it, and the log shows the move in a reanchor line, as after a stall.
class ConsoleMessageBox : public MessageBox {
 public:
  ConsoleMessageBox(LogOutput* log, MessageBox* window, SteadyClock& clock, Suspension* suspension)
      : log_(log), window_(window), clock_(clock), suspension_(suspension) {}
  void Show(const Stamp& at, std::string_view text) override {
    if (log_) log_->Message(at, text);
    const std::int64_t opened = clock_.NowMicros();
    bool waited = window_ != nullptr;
    if (window_) {
      // The window waits in its own loop: Ctrl-Z there stops the player at once.
      SetSuspension(nullptr);
      window_->Show(at, text);
      SetSuspension(suspension_);
      // A signal closes the window: play ends at once, no command after the box is read.
      if (PendingSignal() != 0) throw PlayInterrupted{};
    } else {
      std::cerr << "\n!M: " << EscapeSongText(text) << '\n';
      if (StdinIsTerminal()) {
        std::cerr << "(press Enter to go on)" << std::flush;
        waited = true;
        // A signal while the box waits ends play at once: no command after the box is read.
        if (!WaitForEnter()) throw PlayInterrupted{};
      }
    }
    const std::int64_t held = clock_.NowMicros() - opened;
    clock_.Hold(held);
    if (waited && log_) log_->Reanchored(at, held);
  }

 private:
  LogOutput* log_;
  MessageBox* window_;
  SteadyClock& clock_;
  Suspension* suspension_;
};

// Ctrl-Z during play: every sounding note is switched off (all sound off and all notes off on
// each channel, the controllers kept, so that play goes on as it was) before the player
// stops; the log shows each re-anchoring of the schedule.
class PlaySuspension : public Suspension {
 public:
  PlaySuspension(MessageOut& out, LogOutput* log) : out_(out), log_(log) {}
  void SetDevice(const MidiDevice* midi) { midi_ = midi; }

  void BeforeStop() override {
    const Stamp at{midi_ ? midi_->stamp().pass : 0, midi_ ? midi_->stamp().ms : 0};
    for (std::int32_t c = 0; c < 16; ++c) {
      for (std::int32_t controller : {120, 123}) out_.Send(at, (0xB0 + c) | controller << 8);
    }
    // An output's own thread (JACK's process cycle, the synth's audio) takes the silence
    // before the whole process stops.
    std::this_thread::sleep_for(kDrain);
  }

  void Reanchored(std::int64_t ms, std::int64_t lostMicros) override {
    if (log_) log_->Reanchored({midi_ ? midi_->stamp().pass : 0, ms}, lostMicros);
  }

 private:
  static constexpr auto kDrain = std::chrono::milliseconds(20);

  MessageOut& out_;
  LogOutput* log_;
  const MidiDevice* midi_ = nullptr;
};

// A box that shows nothing, for the silent run.
class NoBox : public MessageBox {
 public:
  void Show(const Stamp&, std::string_view) override {}
};

// Set to end the silent run of PlayLength at once (there is one at a time).
std::atomic<bool> gLengthCancelled{false};

// How long the song plays with the controls of the command line, found by a silent run of
// it on a thread of its own, below the player's priority, so that play starts at once. The
// run is bounded as the song tools' are (an hour of play, kOfflineCommandLimit commands read)
// and ends as soon as play does.
class PlayLength {
 public:
  static constexpr std::int64_t kMeasuring = -1;
  static constexpr std::int64_t kUnknown = -2;  // the song fails, or reads past the bound
  static constexpr std::int64_t kEndless = -3;  // no end within the hour

  PlayLength(Song song, PlayOptions controls)
      : song_(std::move(song)), controls_(std::move(controls)) {
    gLengthCancelled = false;
    thread_ = std::thread([this] { Run(); });
  }
  ~PlayLength() {
    gLengthCancelled = true;
    thread_.join();
  }
  PlayLength(const PlayLength&) = delete;
  PlayLength& operator=(const PlayLength&) = delete;

  // The length in milliseconds, or one of the values above.
  std::int64_t ms() const { return ms_.load(); }

 private:
  // A virtual clock that ends play past the hour or when the run is given up.
  class BoundedClock : public Clock {
   public:
    bool WaitUntil(std::int64_t ms) override {
      endless_ = ms > kOfflineLimitMs;
      return !endless_ && !gLengthCancelled.load(std::memory_order_relaxed);
    }
    bool endless() const { return endless_; }

   private:
    bool endless_ = false;
  };

  void Run() {
    LowerThreadPriority();
    SilentOutput out;
    NoBox box;
    BoundedClock clock;
    PlayOptions play = controls_;
    play.stop = nullptr;
    play.observer = nullptr;
    play.interrupted = [] { return gLengthCancelled.load(std::memory_order_relaxed); };
    if (!play.commandLimit) play.commandLimit = kOfflineCommandLimit;
    const PlayEnd end = Play(song_, out, box, clock, play);
    if (end.kind == EndKind::kInterrupted) {
      ms_ = clock.endless() ? kEndless : kUnknown;
    } else {
      ms_ = end.kind == EndKind::kFailure ? kUnknown : end.at.ms;
    }
  }

  const Song song_;
  const PlayOptions controls_;
  std::atomic<std::int64_t> ms_{kMeasuring};
  std::thread thread_;
};

// The status line on a terminal: the section (counted from 0, as the options and the errors
// count them, with the range there is) and the time played, with the length of play once
// the silent run has found it: "section 2 (0..5)  01:13 / 02:41". It stands between the
// play loop and the clock so that the time moves on every second, not only at a new
// section.
class StatusLine : public PlayObserver, public Clock {
 public:
  explicit StatusLine(Clock& clock) : clock_(clock) {}
  ~StatusLine() override { std::fputs("\n", stderr); }
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Finds the length of the play that starts now, in the background.
  void Measure(const Song& song, const PlayOptions& controls) {
    length_.reset();  // one silent run at a time
    length_ = std::make_unique<PlayLength>(song, controls);
  }

  void OnSection(int section, int lastSection, std::int64_t ms) override {
    section_ = section;
    lastSection_ = lastSection;
    Draw(ms);
  }

  bool WaitUntil(std::int64_t ms) override {
    const bool goOn = clock_.WaitUntil(ms);
    if (goOn && ms / 1000 != shownSecond_) Draw(ms);
    return goOn;
  }

 private:
  static std::string Time(std::int64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
  }

  void Draw(std::int64_t ms) {
    shownSecond_ = ms / 1000;
    std::string line = "section " + std::to_string(section_) + " (0.." +
                       std::to_string(lastSection_) + ")  " + Time(shownSecond_);
    const std::int64_t total = length_ ? length_->ms() : PlayLength::kUnknown;
    if (total >= 0) {
      line += " / " + Time(total / 1000);
    } else if (total == PlayLength::kEndless) {
      line += " / no end within an hour";
    }
    // Spaces over what a longer line before left.
    const std::size_t shown = line.size();
    if (line.size() < width_) line.append(width_ - line.size(), ' ');
    width_ = shown;
    std::fprintf(stderr, "\r%s ", line.c_str());
    std::fflush(stderr);
  }

  Clock& clock_;
  std::unique_ptr<PlayLength> length_;
  int section_ = 0;
  int lastSection_ = 0;
  std::int64_t shownSecond_ = -1;
  std::size_t width_ = 0;
};

// The log's send times: as measured, the time a box was open or play stopped included (the
// log's reanchor lines say how the schedule moved).
std::int64_t ClockMicros(const void* clock) {
  return static_cast<const SteadyClock*>(clock)->MeasuredMicros();
}

int SignalExitStatus(int signo) {
  return 128 + signo;
}

// What play under --watch works on: PlayLive's own objects, which a reload renews.
struct WatchedPlay {
  const Options& o;
  SongWatch& watch;
  SongVersion& good;  // the version playing; no song when none has passed its check yet
  PlayState& state;
  std::unique_ptr<MidiDevice>& midi;
  MessageOut& out;
  LogOutput* log;
  PlaySuspension& suspension;
  MessageBox& box;
  SteadyClock& clock;
  Clock& playClock;
  PlayOptions& play;
  StopFile& stop;
  StatusLine* status;  // on a terminal
};

// A version that loaded but that the command line's --from or --to does not fit (a save
// with fewer sections than --to names) is refused as one that fails its check.
void RefuseIfControlsMisfit(const Options& o, Reload& r) {
  if (r.kind != Reload::Kind::kGood) return;
  const std::string misfit = ControlsError(*r.version.song, ControlsOf(o));
  if (misfit.empty()) return;
  r.kind = Reload::Kind::kBad;
  r.misfit = true;
  r.report += ShownSong(o) + ": error: " + misfit + '\n';
  r.version = {};
}

// The section a reload plays on from, within the song and the playback controls.
int StartOfReload(const Options& o, const Song& song, int changed) {
  int section = std::max(changed, o.fromSection.value_or(0));
  section = std::min(section, o.toSection.value_or(kMaxSections - 1));
  return std::min(section, song.lastSection);
}

// Live play under --watch: between the passes, and while it waits once the song has ended, a
// save of the song is loaded and checked. A version that passes silences every channel and
// plays on from the section of its first changed byte (the sections before it run silently,
// as for --from); one that fails is reported and the version playing goes on. Play ends on a
// stop request, a signal, --ticks or a song that needs a newer player.
PlayEnd PlayWatched(WatchedPlay w) {
  const std::string shown = ShownSong(w.o);
  std::unique_ptr<PlayRun> run;
  auto startRun = [&](std::optional<int> from) {
    w.clock = SteadyClock();
    w.state = InitialPlayState(*w.good.song);
    w.midi = std::make_unique<MidiDevice>(w.out);
    w.suspension.SetDevice(w.midi.get());
    w.play.fromSection = from;
    if (w.status) w.status->Measure(*w.good.song, w.play);
    run = std::make_unique<PlayRun>(*w.good.song, w.state, *w.midi, w.box, w.playClock, w.play);
  };
  auto tell = [&](const std::string& text) {
    if (text.empty()) return;
    if (w.status) std::cerr << '\n';
    std::cerr << text << std::flush;
  };
  if (w.good.song) {
    run = std::make_unique<PlayRun>(*w.good.song, w.state, *w.midi, w.box, w.playClock, w.play);
  } else {
    tell(shown + ": waiting for a save that loads and passes the check\n");
  }
  auto nextStopPoll = std::chrono::steady_clock::now();
  for (;;) {
    if (run && !run->ended()) {
      run->Step();
      if (run->ended()) {
        const PlayEnd& e = run->end();
        if (e.kind != EndKind::kFinished && e.kind != EndKind::kTempo) return e;
        if (w.log) w.log->End(e);
        if (w.o.loop) {
          startRun(w.o.fromSection);
        } else {
          tell(shown + ": played to its end; it plays again from the section that the next " +
               "save changes\n");
        }
      }
    } else {
      // Waiting for a save: a signal, Ctrl-Z and the stop-signal file are taken here too.
      const Stamp at{run ? run->pass() : 0, run ? run->ms() : 0};
      if (PendingSignal() != 0) return PlayEnd{EndKind::kInterrupted, {}, at};
      SuspendIfRequested();
      if (std::chrono::steady_clock::now() >= nextStopPoll) {
        nextStopPoll = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        bool stopNow = false;
        try {
          stopNow = w.stop.Poll();
        } catch (const SongError& e) {
          return FailureEnd(e.Describe(), at);
        }
        if (stopNow) return PlayEnd{EndKind::kStopped, {}, at};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    Reload r = w.watch.Poll(w.good.bytes);
    RefuseIfControlsMisfit(w.o, r);
    if (r.kind == Reload::Kind::kNone) continue;
    if (r.kind == Reload::Kind::kNotice) {
      tell(r.report);
      continue;
    }
    const bool playing = run && !run->ended();
    const Stamp at{run ? run->pass() : 0, run ? run->ms() : 0};
    if (r.kind == Reload::Kind::kBad) {
      if (w.log) w.log->ReloadRefused(at);
      const char* why = r.unread   ? ": "
                        : r.misfit ? ": the save does not fit the command line; "
                                   : ": the save does not pass the check; ";
      tell(r.report + shown + why +
           (playing ? "the version before it plays on\n" : "waiting for the next save\n"));
      continue;
    }
    const int fallback = playing ? w.state.player.currentSection : w.o.fromSection.value_or(0);
    const int changed = SectionOfChange(w.good.bytes, r.version.bytes, fallback).value_or(fallback);
    const int from = StartOfReload(w.o, *r.version.song, changed);
    if (w.log) w.log->Reloaded(at, from);
    if (playing) run->Stop();  // every channel silenced
    run.reset();
    w.good = std::move(r.version);
    tell(r.report + shown + ": reloaded; playing from section " + std::to_string(from) + "\n");
    startRun(from);
  }
}

}  // namespace

int PlayLive(const Options& o) {
  const std::string shownPath = ShownSong(o);
  // A song or a log of a kind that play does not use (a FIFO, whose open or read would wait
  // for another program for ever) is refused before the lock is taken, so that it never
  // keeps another player out. Neither open waits. A file that cannot be opened at all is
  // reported after the lock, as a second player never reads its song.
  // A song on standard input is read to its end first, for the same reason.
  const bool songOnStdin = o.song == kStandardStream;
  const bool logOnStdout = o.log == kStandardStream;
  PlayFile songFile;
  CoreSong loaded;
  if (songOnStdin) {
    try {
      loaded.bytes = ReadSongOf(o);
    } catch (const SongError& e) {
      std::cerr << shownPath << ": error: " << EscapeControls(e.Describe()) << "\n";
      return kExitFailure;
    }
  } else {
    songFile = OpenPlayFile(PathFromUtf8(o.song), PlayFileUse::kReadSong);
  }
  if (songFile.refused) {
    std::cerr << shownPath << ": error: cannot open the song file: " << songFile.why << "\n";
    return kExitFailure;
  }
  auto logRefused = [&](const PlayFile& f) {
    std::cerr << "quavlo: cannot write the log file " << EscapeUtf8(o.log);
    if (f.refused) std::cerr << ": " << f.why;
    std::cerr << "\n";
    return kExitFailure;
  };
  if (!o.log.empty() && !logOnStdout) {
    const PlayFile check = OpenPlayFile(PathFromUtf8(o.log), PlayFileUse::kCheckLog);
    if (check.refused) return logRefused(check);
  }

  InstanceLock lock;
  std::string lockError;
  if (!lock.Acquire(lockError)) {
    std::cerr << "quavlo: " << EscapeControls(lockError) << "\n";
    return kExitOtherInstance;
  }
  InstallStopSignals();

  // --watch: the song is read, loaded and checked as every save of it will be; a version that
  // fails is reported, and the player waits for the next save.
  std::unique_ptr<SongWatch> watch;
  SongVersion good;
  if (o.watch) {
    songFile.file.reset();
    std::string why;
    watch = SongWatch::Open(o.song, why, o.utf8 ? FileEncoding::kUtf8 : FileEncoding::kAuto);
    if (!watch) {
      std::cerr << shownPath << ": error: cannot watch the song file: " << EscapeControls(why)
                << "\n";
      return kExitFailure;
    }
    Reload first = watch->Load();
    RefuseIfControlsMisfit(o, first);
    std::cerr << first.report;
    if (first.kind == Reload::Kind::kGood) good = std::move(first.version);
  } else {
    try {
      if (!songOnStdin && !songFile.file) {
        throw SongError("cannot open the song file: " + songFile.why);
      }
      if (!songOnStdin) loaded.bytes = ReadSongBytes(songFile.file.get(), o.song);
    } catch (const SongError& e) {
      std::cerr << shownPath << ": error: " << EscapeControls(e.Describe()) << "\n";
      return kExitFailure;
    }
    if (!LoadCoreSong(o, std::move(loaded.bytes), loaded)) return kExitFailure;
    if (!ControlsFit(o, loaded.song)) return kExitUsage;
    good.bytes = std::move(loaded.bytes);
    good.song = std::make_unique<Song>(std::move(loaded.song));
    songFile.file.reset();
  }

  // A port that is not there is an error before play (and before the log is made), not a
  // song's length of silence.
  std::unique_ptr<LiveOutput> output;
  if (!o.port.empty()) {
    std::string why;
    output = OpenPortOutput(o.port, why);
    if (!output) {
      std::cerr << "quavlo: " << why << "\n";
      return kExitFailure;
    }
  }

  PlayFile logFile;
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> logBuffer;
  std::unique_ptr<std::ostream> logStream;
  if (!o.log.empty() && !logOnStdout) {
    logFile = OpenPlayFile(PathFromUtf8(o.log), PlayFileUse::kWriteLog);
    if (!logFile.file) return logRefused(logFile);
    logBuffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(logFile.file.get(), std::ios::out);
    logStream = std::make_unique<std::ostream>(logBuffer.get());
  }

  std::unique_ptr<Windows> windows;
  if (!o.noGui && DisplayNamed()) {
    std::string why;
    windows = OpenWindows(why);
    if (!windows && !why.empty()) std::cerr << "quavlo: " << why << "; no windows\n";
  }

  // A port when one is named; else the system's own output (Windows: the MIDI mapper) unless
  // a soundfont asks for the built-in synth; else the synth.
  if (!output && o.soundfont.empty()) output = OpenSystemOutput();
  if (!output) output = OpenSynthOutput(o.soundfont);
  // With the soundfont in memory: no page of the player is paged out, or first touched, in play.
  LockMemory();

  SteadyClock clock;
  std::unique_ptr<LogOutput> log;
  MessageOut* out = output.get();
  if (logStream || logOnStdout) {
    log = std::make_unique<LogOutput>(*output, logStream ? *logStream : std::cout, &clock,
                                      &ClockMicros,
                                      logOnStdout ? "to standard output" : EscapeUtf8(o.log));
    out = log.get();
  }
  PlaySuspension suspension(*out, log.get());
  ConsoleMessageBox box(log.get(), windows ? &windows->Messages() : nullptr, clock, &suspension);
  StopFile stop;
  std::unique_ptr<StatusLine> status;
  if (!o.quiet && StderrIsTerminal()) status = std::make_unique<StatusLine>(clock);

  PlayOptions play = ControlsOf(o);
  play.stop = &stop;
  play.observer = status.get();
  // A signal ends a long tick, and the silent run before --from, as promptly as a wait.
  play.interrupted = [] { return PendingSignal() != 0; };
  if (status && good.song) status->Measure(*good.song, play);
  play.workAhead = true;
  PlayState state = good.song ? InitialPlayState(*good.song) : PlayState{};
  auto midi = std::make_unique<MidiDevice>(*out);
  suspension.SetDevice(midi.get());
  SetSuspension(&suspension);
  Clock& playClock = status ? static_cast<Clock&>(*status) : clock;
  PlayEnd end;
  if (watch) {
    end = PlayWatched(WatchedPlay{o, *watch, good, state, midi, *out, log.get(), suspension, box,
                                  clock, playClock, play, stop, status.get()});
  } else {
    end = Play(*good.song, state, *midi, box, playClock, play);
  }
  // --loop: the song starts again, on a fresh state and clock, each time it ends by itself.
  // A stop request is also taken between two runs: a short song never reaches its 50th tick.
  while (!watch && o.loop && (end.kind == EndKind::kFinished || end.kind == EndKind::kTempo)) {
    bool stopNow = false;
    try {
      stopNow = stop.Poll();
    } catch (const SongError&) {  // play itself reports the stop file at its 50th tick
    }
    if (stopNow) {
      end.kind = EndKind::kStopped;
      break;
    }
    if (log) log->End(end);
    clock = SteadyClock();
    state = InitialPlayState(*good.song);
    midi = std::make_unique<MidiDevice>(*out);
    suspension.SetDevice(midi.get());
    end = Play(*good.song, state, *midi, box, playClock, play);
  }
  SetSuspension(nullptr);
  status.reset();
  if (log) log->End(end);
  output->Close();
  // A log that could not be written to its end is a file that could not be written; a port
  // that failed, an output that could not be used.
  const bool outputFailed = (log && log->Failed()) || output->Failed();

  switch (end.kind) {
    case EndKind::kFailure:
      PrintPlayFailure(o, good.bytes, end);
      return kExitFailure;
    case EndKind::kInterrupted:
      return SignalExitStatus(PendingSignal());
    case EndKind::kNewerVersion:
      // Play is over and the device closed; the notice stays until the user ends it.
      if (!windows) {
        PrintNotice(DownloadAddress());
      } else if (windows->NoticeWindow().Show(good.song->title, DownloadAddress()) ==
                 NoticeChoice::kStop) {
        midi->SilenceAndClose();  // the device is closed already: this sends nothing
      }
      if (PendingSignal() != 0) return SignalExitStatus(PendingSignal());
      return kExitNewerVersion;
    default:
      return outputFailed ? kExitFailure : kExitOk;
  }
}

}  // namespace quavlo
