// The song tools of the command line: export to a MIDI file, the piano roll and the check.
#include "cli/song_tools.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "platform/atomic_file.h"
#include "platform/platform.h"
#include "platform/song_source.h"
#include "play/offline.h"
#include "play/text_escape.h"
#include "song/song_error.h"
#include "tools/check.h"
#include "tools/export_midi.h"
#include "tools/piano_roll.h"
#include "tools/render.h"

namespace quavlo {

PlayOptions ControlsOf(const Options& o) {
  PlayOptions p;
  p.tickLimit = o.ticks;
  p.fromSection = o.fromSection;
  p.toSection = o.toSection;
  p.muted = o.mute;
  if (o.solo.any()) p.muted |= ~o.solo;
  return p;
}

namespace {

// Loads the song and records it with the controls; on a failure prints it and returns false.
// what names the file written; ending, when given, the thing that ends early (the render says
// nothing of a newer player's song, which it renders up to that point).
bool RecordFor(const Options& o, const char* what, Recording& rec, const char* ending = nullptr) {
  const std::string shown = EscapeUtf8(o.song);
  try {
    const Song song = LoadSong(ReadSongBytes(o.song));
    rec = RecordSong(song, ControlsOf(o));
  } catch (const SongError& e) {
    std::cerr << shown << ": " << e.Describe() << '\n';
    return false;
  }
  if (rec.end.kind == EndKind::kFailure) {
    std::cerr << shown << ": " << rec.end.detail << "\nquavlo: no " << what
              << " written (quavlo --check shows where the song fails)\n";
    return false;
  }
  if (rec.bound != OfflineBound::kNone) {
    std::cerr << shown << ": warning: " << DescribeBound(rec.bound) << "; the "
              << (ending ? ending : what) << " ends there\n";
  }
  if (rec.end.kind == EndKind::kNewerVersion && !ending) {
    std::cerr << shown << ": the song asks for a newer player; the " << what << " ends there\n";
  }
  return true;
}

int StatusOf(const Recording& rec) {
  return rec.end.kind == EndKind::kNewerVersion ? kExitNewerVersion : kExitOk;
}

bool Write(const std::string& path, const std::string& bytes) {
  std::string error;
  if (WriteFileAtomically(path, bytes, error)) return true;
  std::cerr << "quavlo: cannot write " << EscapeUtf8(path) << ": " << error << '\n';
  return false;
}

}  // namespace

int RunExport(const Options& o) {
  Recording rec;
  if (!RecordFor(o, "MIDI file", rec)) return kExitFailure;
  const SmfFile smf = EncodeSmf(rec);
  if (smf.dropped > 0) {
    std::cerr << EscapeUtf8(o.song) << ": warning: " << smf.dropped
              << (smf.dropped == 1 ? " message" : " messages")
              << " with a data byte above 127 cannot travel as MIDI and "
              << (smf.dropped == 1 ? "was" : "were") << " left out (quavlo --check shows where)\n";
  }
  if (const std::string left = DescribeBoxesLeftOut(rec); !left.empty()) {
    std::cerr << EscapeUtf8(o.song) << ": warning: " << left << " of the MIDI file\n";
  }
  if (!Write(o.output, smf.bytes)) return kExitFailure;
  return StatusOf(rec);
}

int RunRoll(const Options& o) {
  Recording rec;
  if (!RecordFor(o, "piano roll", rec)) return kExitFailure;
  std::size_t leftOut = 0;
  const std::string svg = RenderPianoRoll(rec, &leftOut);
  if (leftOut > 0) {
    std::cerr << EscapeUtf8(o.song) << ": warning: the piano roll draws the first " << kMaxRollNotes
              << " notes; " << leftOut << " more are left out\n";
  }
  if (!Write(o.output, svg)) return kExitFailure;
  return StatusOf(rec);
}

int RunCheck(const Options& o) {
  const std::string shown = EscapeUtf8(o.song);
  std::string bytes;
  try {
    bytes = ReadSongBytes(o.song);
  } catch (const SongError& e) {
    std::cout << shown << ": " << e.Describe() << '\n';
    return kExitFailure;
  }
  const CheckResult r = CheckSong(bytes, shown);
  std::cout << r.report << std::flush;
  return r.exitStatus;
}

#ifdef QUAVLO_WITH_SYNTH
namespace {

// A bar on stderr while it is a terminal.
class ProgressBar : public RenderProgress {
 public:
  ProgressBar() : shown_(StderrIsTerminal()) {}
  ~ProgressBar() override {
    if (shown_) std::fprintf(stderr, "\r%50s\r", "");
  }
  void At(std::int64_t done, std::int64_t total) override {
    if (!shown_) return;
    const int percent = static_cast<int>(done * 100 / total);
    char bar[31];
    const int filled = percent * 30 / 100;
    for (int i = 0; i < 30; ++i) bar[i] = i < filled ? '#' : '.';
    bar[30] = '\0';
    std::fprintf(stderr, "\rrendering [%s] %3d%%", bar, percent);
    std::fflush(stderr);
  }

 private:
  bool shown_;
};

}  // namespace

int RunRender(const Options& o) {
  const std::string shown = EscapeUtf8(o.song);
  Recording rec;
  if (!RecordFor(o, "WAV file", rec, "render")) return kExitFailure;
  if (const std::size_t dropped = CountUncarried(rec); dropped > 0) {
    std::cerr << shown << ": warning: " << dropped << (dropped == 1 ? " message" : " messages")
              << " with a data byte above 127 cannot travel as MIDI and "
              << (dropped == 1 ? "was" : "were") << " left out (quavlo --check shows where)\n";
  }
  std::string error;
  {
    ProgressBar bar;
    error = RenderWavFile(rec, {o.soundfont, o.sampleRate, o.tailSeconds}, o.output, &bar);
  }
  if (!error.empty()) {
    std::cerr << "quavlo: " << error << '\n';
    return kExitFailure;
  }
  return StatusOf(rec);
}
#else
int RunRender(const Options& /*o*/) {
  std::cerr << "quavlo: --render needs the built-in synth, and this quavlo was built without "
               "it\n";
  return kExitFailure;
}
#endif

}  // namespace quavlo
