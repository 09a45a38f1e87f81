// The song tools of the command line: export to a MIDI file, the piano roll and the check.
#include "cli/song_tools.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "platform/atomic_file.h"
#include "platform/platform.h"
#include "platform/song_source.h"
#include "play/offline.h"
#include "play/text_escape.h"
#include "song/file_encoding.h"
#include "song/song_error.h"
#include "tools/check.h"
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

quavlo_play_options LibraryControlsOf(const Options& o) {
  quavlo_play_options c;
  quavlo_play_options_init(&c);
  c.from_section = o.fromSection.value_or(-1);
  c.to_section = o.toSection.value_or(-1);
  c.mute = o.mute.to_ullong();
  c.solo = o.solo.to_ullong();
  c.tick_limit = o.ticks.value_or(0);
  return c;
}

namespace {

quavlo_encoding EncodingOf(const Options& o) {
  return o.utf8 ? QUAVLO_ENCODING_UTF8 : QUAVLO_ENCODING_AUTO;
}

// Lines on stderr, each guarded against controls (an error's detail may hold song text).
void PrintLines(std::string_view lines) {
  while (!lines.empty()) {
    const std::size_t end = std::min(lines.find('\n'), lines.size());
    std::cerr << EscapeControls(lines.substr(0, end)) << '\n';
    lines.remove_prefix(std::min(end + 1, lines.size()));
  }
}

// "FILE:LINE:COL: warning: TEXT"
void PrintWarning(const std::string& shown, const quavlo_diagnostic& d) {
  CheckRecord r;
  r.line = d.line;
  r.column = d.column;
  r.message = d.message;
  PrintLines(FormatRecord(shown, r));
}

}  // namespace

SongHandle LoadSongHandle(const Options& o, const std::string& bytes, quavlo_error& error) {
  quavlo_song* song = nullptr;
  if (quavlo_song_load_encoded(bytes.data(), bytes.size(), EncodingOf(o), &song, &error) !=
      QUAVLO_OK) {
    return nullptr;
  }
  const std::string shown = EscapeUtf8(o.song);
  for (std::size_t i = 0; i < quavlo_song_file_warning_count(song); ++i) {
    PrintWarning(shown, *quavlo_song_file_warning(song, i));
  }
  return SongHandle(song);
}

void PrintErrorLines(const std::string& shown, const quavlo_song* song, const quavlo_error& error) {
  char lines[2048];
  const std::size_t n = quavlo_error_lines(song, &error, shown.c_str(), lines, sizeof lines);
  if (n < sizeof lines) {
    PrintLines(std::string_view(lines, n));
  } else {
    std::string longer(n + 1, '\0');
    quavlo_error_lines(song, &error, shown.c_str(), longer.data(), longer.size());
    PrintLines(std::string_view(longer.data(), n));
  }
}

bool LoadCoreSong(const Options& o, std::string file, CoreSong& out) {
  const std::string shown = EscapeUtf8(o.song);
  try {
    DecodedFile decoded = DecodeSongFile(file, o.utf8 ? FileEncoding::kUtf8 : FileEncoding::kAuto);
    out.bytes = decoded.converted ? std::move(*decoded.converted) : std::move(file);
    if (decoded.warning) PrintLines(FormatRecord(shown, RecordOf(*decoded.warning)));
    out.song = LoadSong(out.bytes);
  } catch (const FileTextError& e) {
    PrintLines(FailureLines({}, shown, {}, e.reason(), e.line(), e.column()));
    return false;
  } catch (const SongError& e) {
    PrintLines(FailureLines(out.bytes, shown, e.place(), e.reason(), -1, -1, e.cause()));
    return false;
  }
  return true;
}

void PrintPlayFailure(const Options& o, std::string_view bytes, const PlayEnd& end) {
  const std::string shown = EscapeUtf8(o.song);
  std::string reason = end.detail;
  const std::string prefix = SongError("", end.place).Describe();
  if (end.place.section >= 0 && reason.compare(0, prefix.size(), prefix) == 0) {
    reason.erase(0, prefix.size());
  }
  PrintLines(FailureLines(bytes, shown, end.place, reason, -1, -1, end.cause));
}

namespace {

// The file a song tool writes, named for its messages (what), and the thing that ends early
// when play does (ending, when given: the render says nothing of a newer player's song, which
// it renders up to that point).
struct Product {
  const char* what;
  const char* ending = nullptr;
};

// Prints that nothing was written, after the song's failure.
void ReportNothingWritten(const Product& p) {
  std::cerr << "quavlo: no " << p.what << " written (quavlo --check shows where the song fails)\n";
}

// Prints that play ended before the song did: at the offline bound, or for a newer player.
void ReportEnding(const std::string& shown, const std::string& bound, bool newer,
                  const Product& p) {
  if (!bound.empty()) {
    std::cerr << shown << ": warning: " << bound << "; the " << (p.ending ? p.ending : p.what)
              << " ends there\n";
  }
  if (newer && !p.ending) {
    std::cerr << shown << ": the song asks for a newer player; the " << p.what << " ends there\n";
  }
}

void ReportUncarried(const std::string& shown, std::size_t dropped) {
  if (dropped == 0) return;
  std::cerr << shown << ": warning: " << dropped << (dropped == 1 ? " message" : " messages")
            << " with a data byte above 127 cannot travel as MIDI and "
            << (dropped == 1 ? "was" : "were") << " left out (quavlo --check shows where)\n";
}

bool Write(const std::string& path, const char* bytes, std::size_t size) {
  std::string error;
  if (WriteFileAtomically(path, std::string(bytes, size), error)) return true;
  std::cerr << "quavlo: cannot write " << EscapeUtf8(path) << ": " << error << '\n';
  return false;
}

// A song tool through the library: loads the song, makes the output with the controls and
// prints what the program prints of it. Null on a failure, which it has printed.
using LibraryTool = quavlo_status (*)(const quavlo_song*, const quavlo_play_options*,
                                      quavlo_output**, quavlo_error*);
struct OutputFree {
  void operator()(quavlo_output* output) const { quavlo_output_free(output); }
};
using OutputHandle = std::unique_ptr<quavlo_output, OutputFree>;

// The song file's bytes; false when it cannot be read, which goes to errors.
bool ReadSong(const Options& o, std::ostream& errors, std::string& bytes) {
  try {
    bytes = ReadSongBytes(o.song);
    return true;
  } catch (const SongError& e) {
    errors << FailureLines({}, EscapeUtf8(o.song), {}, EscapeControls(e.Describe()));
    return false;
  }
}

OutputHandle Make(const Options& o, LibraryTool tool, const Product& p) {
  const std::string shown = EscapeUtf8(o.song);
  std::string bytes;
  if (!ReadSong(o, std::cerr, bytes)) return nullptr;
  quavlo_error error;
  const SongHandle song = LoadSongHandle(o, bytes, error);
  if (!song) {
    PrintErrorLines(shown, nullptr, error);
    return nullptr;
  }
  const quavlo_play_options controls = LibraryControlsOf(o);
  quavlo_output* made = nullptr;
  switch (tool(song.get(), &controls, &made, &error)) {
    case QUAVLO_OK:
      break;
    case QUAVLO_ERROR_SONG:
    case QUAVLO_ERROR_ARGUMENT:
      PrintErrorLines(shown, song.get(), error);
      ReportNothingWritten(p);
      return nullptr;
    default:  // out of memory, say: the error line of every failure
      std::cerr << shown << ": " << EscapeControls(error.message) << '\n';
      return nullptr;
  }
  OutputHandle out(made);
  ReportEnding(shown, out->bound, out->end == QUAVLO_END_NEWER_VERSION, p);
  return out;
}

int StatusOf(const quavlo_output& out) {
  return out.end == QUAVLO_END_NEWER_VERSION ? kExitNewerVersion : kExitOk;
}

}  // namespace

int RunExport(const Options& o) {
  const OutputHandle smf = Make(o, quavlo_export_smf, {"MIDI file"});
  if (!smf) return kExitFailure;
  ReportUncarried(EscapeUtf8(o.song), smf->left_out);
  if (*smf->boxes_left_out) {
    std::cerr << EscapeUtf8(o.song) << ": warning: " << smf->boxes_left_out
              << " of the MIDI file\n";
  }
  if (!Write(o.output, reinterpret_cast<const char*>(smf->data), smf->size)) return kExitFailure;
  return StatusOf(*smf);
}

int RunRoll(const Options& o) {
  const OutputHandle svg = Make(o, quavlo_roll_svg, {"piano roll"});
  if (!svg) return kExitFailure;
  if (svg->left_out > 0) {
    std::cerr << EscapeUtf8(o.song) << ": warning: the piano roll draws the first " << kMaxRollNotes
              << " notes; " << svg->left_out << " more are left out\n";
  }
  if (!Write(o.output, reinterpret_cast<const char*>(svg->data), svg->size)) return kExitFailure;
  return StatusOf(*svg);
}

int RunCheck(const Options& o) {
  const std::string shown = EscapeUtf8(o.song);
  std::string bytes;
  if (!ReadSong(o, std::cout, bytes)) return kExitFailure;
  quavlo_check* raw = nullptr;
  quavlo_error error;
  if (quavlo_check_song_encoded(bytes.data(), bytes.size(), EncodingOf(o), shown.c_str(), &raw,
                                &error) != QUAVLO_OK) {
    std::cerr << shown << ": " << EscapeControls(error.message) << '\n';
    return kExitFailure;
  }
  const std::unique_ptr<quavlo_check, decltype(&quavlo_check_free)> check(raw, &quavlo_check_free);
  std::cout << quavlo_check_report(check.get()) << std::flush;
  if (quavlo_check_fails(check.get())) return kExitFailure;
  if (o.werror) {
    for (std::size_t i = 0; i < quavlo_check_count(check.get()); ++i) {
      if (quavlo_check_diagnostic(check.get(), i)->severity == QUAVLO_SEVERITY_WARNING) {
        return kExitFailure;
      }
    }
  }
  return kExitOk;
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

// The render stays on the core's own interface: it writes the WAV file through a temporary
// file as it goes, with a progress bar, where the library renders into memory.
int RunRender(const Options& o) {
  const std::string shown = EscapeUtf8(o.song);
  const Product product{"WAV file", "render"};
  std::string file;
  if (!ReadSong(o, std::cerr, file)) return kExitFailure;
  CoreSong song;
  if (!LoadCoreSong(o, std::move(file), song)) return kExitFailure;
  const Recording rec = RecordSong(song.song, ControlsOf(o));
  if (rec.end.kind == EndKind::kFailure) {
    PrintPlayFailure(o, song.bytes, rec.end);
    ReportNothingWritten(product);
    return kExitFailure;
  }
  ReportEnding(shown, DescribeBound(rec.bound), rec.end.kind == EndKind::kNewerVersion, product);
  ReportUncarried(shown, CountUncarried(rec));
  std::string error;
  {
    ProgressBar bar;
    error = RenderWavFile(rec, {o.soundfont, o.sampleRate, o.tailSeconds, o.jobs}, o.output, &bar);
  }
  if (!error.empty()) {
    std::cerr << "quavlo: " << error << '\n';
    return kExitFailure;
  }
  return rec.end.kind == EndKind::kNewerVersion ? kExitNewerVersion : kExitOk;
}
#else
int RunRender(const Options& /*o*/) {
  std::cerr << "quavlo: --render needs the built-in synth, and this quavlo was built without "
               "it\n";
  return kExitFailure;
}
#endif

}  // namespace quavlo
