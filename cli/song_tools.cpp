// SPDX-License-Identifier: MIT
// The song tools of the command line: export to a MIDI file, the piano roll and the check.
#include "cli/song_tools.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>

#include "platform/atomic_file.h"
#include "platform/platform.h"
#include "platform/song_source.h"
#include "play/offline.h"
#include "play/text_escape.h"
#include "song/file_encoding.h"
#include "song/song_error.h"
#include "tools/audio_file.h"
#include "tools/check.h"
#include "tools/import_midi.h"
#include "tools/midi_file.h"
#include "tools/piano_roll.h"
#include "tools/render.h"

namespace quavlo {

PlayOptions ControlsOf(const Options& o) {
  PlayOptions p;
  p.tickLimit = o.ticks;
  p.fromSection = o.fromSection;
  p.toSection = o.toSection;
  p.names = {"--from", "--to", "--mute", "--solo"};
  p.muted = o.mute;
  if (o.solo.any()) p.muted |= ~o.solo;
  p.namedMute = o.mute;
  p.namedSolo = o.solo;
  return p;
}

std::string DiagnosticLine(const std::string& shown, Diagnostic d) {
  if (d.place.section < 0 && std::string_view(d.message).ends_with(kReadItAsUtf8)) {
    d.message += " (quavlo --encoding utf-8)";
  }
  return FormatDiagnostic(shown, d);
}

bool ControlsFit(const Options& o, const Song& song) {
  const std::string bad = ControlsError(song, ControlsOf(o));
  if (bad.empty()) return true;
  std::cerr << "quavlo: " << EscapeControls(bad) << "; quavlo --help lists the options\n";
  return false;
}

// The C struct has no optional fields, so an absent section travels as -1 and an absent tick limit
// as 0. The init call comes first and gives the fields not set here their defaults. Unlike
// ControlsOf, the solo set is passed on as it is instead of being folded into the mutes.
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

bool StandardOutputWritten(const char* what) {
  static bool told = false;
  std::cout.flush();
  const bool written = std::cout.good() && std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  if (!written && !told) {
    told = true;
    std::cerr << "quavlo: cannot write " << (what ? what : "") << (what ? " " : "")
              << "to standard output\n";
  }
  return written;
}

// A failed read leaves as a SongError, which ReadSong and the trace in main.cpp catch and print in
// their own ways.
std::string ReadSongOf(const Options& o) {
  return o.song == kStandardStream ? ReadSongBytesFromStdin(ShownSong(o)) : ReadSongBytes(o.song);
}

namespace {

quavlo_encoding EncodingOf(const Options& o) {
  return o.utf8 ? QUAVLO_ENCODING_UTF8 : QUAVLO_ENCODING_AUTO;
}

// Lines on stderr, each guarded against controls (an error's detail may hold song text).
void PrintLines(std::string_view lines) {
  while (!lines.empty()) {
    // Without a newline find gives npos, and min turns that into the rest of the text as the last
    // line. Splitting before the escape keeps the line breaks themselves out of what
    // EscapeControls is given.
    const std::size_t end = std::min(lines.find('\n'), lines.size());
    std::cerr << EscapeControls(lines.substr(0, end)) << '\n';
    // The last line may have no newline to skip: for "b" end is 1 and end + 1 would be 2, past the
    // view, which remove_prefix does not allow. The min stops at 1 and the loop ends on an empty
    // view.
    lines.remove_prefix(std::min(end + 1, lines.size()));
  }
}

Diagnostic DiagnosticOf(const quavlo_diagnostic& d) {
  Diagnostic r;
  switch (d.severity) {
    case QUAVLO_SEVERITY_ERROR:
      r.severity = Diagnostic::Severity::kError;
      break;
    case QUAVLO_SEVERITY_NOTE:
      r.severity = Diagnostic::Severity::kNote;
      break;
    default:
      r.severity = Diagnostic::Severity::kWarning;
      break;
  }
  r.line = d.line;
  r.column = d.column;
  r.place = {d.section, d.voice, d.offset};
  r.inserted = d.inserted != 0;
  r.message = d.message ? d.message : "";
  return r;
}

// "FILE:LINE:COL: warning: TEXT"
void PrintWarning(const std::string& shown, const quavlo_diagnostic& d) {
  PrintLines(DiagnosticLine(shown, DiagnosticOf(d)));
}

}  // namespace

// On failure this prints nothing: it returns null with error filled, and the caller prints it. The
// file's warnings come out only once the song has loaded.
SongHandle LoadSongHandle(const Options& o, const std::string& bytes, quavlo_error& error) {
  quavlo_song* song = nullptr;
  if (quavlo_song_load_encoded(bytes.data(), bytes.size(), EncodingOf(o), &song, &error) !=
      QUAVLO_OK) {
    return nullptr;
  }
  const std::string shown = ShownSong(o);
  for (std::size_t i = 0; i < quavlo_song_file_warning_count(song); ++i) {
    PrintWarning(shown, *quavlo_song_file_warning(song, i));
  }
  return SongHandle(song);
}

// The song may be null, as it is when loading failed and there is none to take a place from.
void PrintErrorLines(const std::string& shown, const quavlo_song* song, const quavlo_error& error) {
  char lines[2048];
  const std::size_t n = quavlo_error_lines(song, &error, shown.c_str(), lines, sizeof lines);
  // The returned length leaves out the terminator, so n equal to the buffer size already means the
  // text was cut. A text of 3000 characters fails this test and is made again in a buffer of 3001.
  if (n < sizeof lines) {
    PrintLines(std::string_view(lines, n));
  } else {
    std::string longer(n + 1, '\0');
    quavlo_error_lines(song, &error, shown.c_str(), longer.data(), longer.size());
    PrintLines(std::string_view(longer.data(), n));
  }
}

bool LoadCoreSong(const Options& o, std::string file, CoreSong& out) {
  const std::string shown = ShownSong(o);
  LoadedFile loaded;
  auto warn = [&] {
    for (const Diagnostic& d : loaded.warnings) PrintLines(DiagnosticLine(shown, d));
  };
  try {
    DecodeAndLoad(std::move(file), o.utf8 ? FileEncoding::kUtf8 : FileEncoding::kAuto, loaded);
  } catch (const FileTextError& e) {
    PrintLines(FailureLines({}, shown, {}, e.reason(), e.line(), e.column()));
    return false;
  } catch (const SongError& e) {
    warn();
    PrintLines(FailureLines(loaded.text, shown, e.place(), e.reason(), -1, -1, e.cause()));
    return false;
  }
  warn();
  out.bytes = std::move(loaded.text);
  out.song = std::move(loaded.song);
  return true;
}

void PrintPlayFailure(const Options& o, std::string_view bytes, const PlayEnd& end) {
  const std::string shown = ShownSong(o);
  PrintLines(FailureLines(bytes, shown, end.place, end.reason, -1, -1, end.cause));
}

namespace {

// The file a song tool writes, named for its messages (what), and the thing that ends early
// when play does (ending, when given: the render says nothing of a newer player's song, which
// it renders up to that point).
struct Product {
  // Both pointers are borrowed: the strings must outlive the Product. RunRender keeps its title in
  // a local string for this reason.
  const char* what;
  const char* ending = nullptr;
};

// Prints that nothing was written, after the song's failure.
void ReportNothingWritten(const Product& p) {
  std::cerr << "quavlo: no " << p.what << " written (quavlo --check shows where the song fails)\n";
}

// Prints that play ended before the song did: at the offline bound, or for a newer player.
void ReportEnding(const Options& o, const std::string& bound, bool newer, const Product& p) {
  const std::string shown = ShownSong(o);
  if (!bound.empty()) {
    std::cerr << shown << ": warning: ";
    // --ticks stops play as a stop request would; it lifts no bound. Play that reached the
    // hour first ended there, though the song may end within the ticks asked for.
    if (o.ticks && bound == DescribeBound(OfflineBound::kHour)) {
      std::cerr << "--ticks " << *o.ticks
                << " reaches past an hour of play, and the song tools play an hour at most";
    } else {
      std::cerr << bound;
    }
    std::cerr << "; the " << (p.ending ? p.ending : p.what) << " ends there\n";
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

// A file through a temporary file; "-" to standard output (a pipe or a file: a terminal is
// refused for a binary format before anything is made).
bool Write(const std::string& path, const char* bytes, std::size_t size) {
  std::string error;
  if (path == kStandardStream) {
    std::cout.write(bytes, static_cast<std::streamsize>(size));
    return StandardOutputWritten();
  }
  if (WriteFileAtomically(path, std::string_view(bytes, size), error)) return true;
  std::cerr << "quavlo: cannot write " << EscapeUtf8(path) << ": " << error << '\n';
  return false;
}

// Outputs are made by the library and so go back through its own free function, not through
// delete.
struct OutputFree {
  void operator()(quavlo_output* output) const { quavlo_output_free(output); }
};
using OutputHandle = std::unique_ptr<quavlo_output, OutputFree>;

// The song file's bytes; false when it cannot be read, which goes to errors.
bool ReadSong(const Options& o, std::ostream& errors, std::string& bytes) {
  try {
    bytes = ReadSongOf(o);
    return true;
  } catch (const SongError& e) {
    // The caller picks the stream: the tools that make a file pass stderr, while the check passes
    // standard output, where its report goes too.
    errors << FailureLines({}, ShownSong(o), {}, EscapeControls(e.Describe()));
    return false;
  }
}

// A song tool through the library (called as quavlo_roll_svg is): loads the song, makes the
// output with the controls and prints what the program prints of it. Null on a failure,
// which it has printed.
template <typename Tool>
OutputHandle Make(const Options& o, Tool tool, const Product& p, int& status) {
  status = kExitFailure;
  const std::string shown = ShownSong(o);
  std::string bytes;
  if (!ReadSong(o, std::cerr, bytes)) return nullptr;
  quavlo_error error;
  const SongHandle song = LoadSongHandle(o, bytes, error);
  if (!song) {
    PrintErrorLines(shown, nullptr, error);
    return nullptr;
  }
  // Sections the song does not have are a fault of the command line (status 2); the library
  // checks the controls too, naming its own fields, so the program checks the sections first
  // in its options' words.
  if (const std::string bad =
          ControlsError(quavlo_song_section_count(song.get()) - 1, ControlsOf(o));
      !bad.empty()) {
    std::cerr << "quavlo: " << EscapeControls(bad) << "; quavlo --help lists the options\n";
    status = kExitUsage;
    return nullptr;
  }
  const quavlo_play_options controls = LibraryControlsOf(o);
  quavlo_output* made = nullptr;
  switch (tool(song.get(), &controls, &made, &error)) {
    case QUAVLO_OK:
      break;
    case QUAVLO_ERROR_ARGUMENT:
      // Voices that --mute or --solo name and the song does not have: the library names its
      // fields ("mute 5: ..."), the program its options. A division that does not fit the
      // song is the song's.
      for (const auto& [field, option] :
           {std::pair{"mute ", "--mute "}, std::pair{"solo ", "--solo "}}) {
        const std::string_view message(error.message);
        if (message.starts_with(field)) {
          std::cerr << "quavlo: " << option
                    << EscapeControls(std::string(message.substr(std::strlen(field))))
                    << "; quavlo --help lists the options\n";
          status = kExitUsage;
          return nullptr;
        }
      }
      [[fallthrough]];
    case QUAVLO_ERROR_SONG:
      PrintErrorLines(shown, song.get(), error);
      ReportNothingWritten(p);
      return nullptr;
    case QUAVLO_ERROR_WRITE:  // the tool's writer says why
      return nullptr;
    default:  // out of memory, say: the error line of every failure
      std::cerr << shown << ": " << EscapeControls(error.message) << '\n';
      return nullptr;
  }
  OutputHandle out(made);
  ReportEnding(o, out->bound, out->end == QUAVLO_END_NEWER_VERSION, p);
  return out;
}

// A song that asks for a newer player still gives a product, up to that point, but the exit status
// tells a script that it is not the whole song.
int StatusOf(const quavlo_output& out) {
  return out.end == QUAVLO_END_NEWER_VERSION ? kExitNewerVersion : kExitOk;
}

}  // namespace

int RunExport(const Options& o) {
  if (o.output == kStandardStream && StdoutIsTerminal()) {
    std::cerr << "quavlo: --export - writes a binary MIDI file, not for a terminal; redirect "
                 "standard output to a file or a pipe\n";
    return kExitFailure;
  }
  auto reportLeftOut = [&](const quavlo_output& smf) {
    ReportUncarried(ShownSong(o), smf.left_out);
    if (smf.between_ticks > 0) {
      std::cerr << ShownSong(o) << ": warning: at --ppq " << o.ppq << ", " << smf.between_ticks
                << (smf.between_ticks == 1 ? " message falls" : " messages fall")
                << " between two MIDI ticks and " << (smf.between_ticks == 1 ? "goes" : "go")
                << " to the nearest; every time is exact at a division that is a multiple of "
                << smf.exact_division_step << "\n";
    }
    if (*smf.boxes_left_out) {
      std::cerr << ShownSong(o) << ": warning: " << smf.boxes_left_out << " of the MIDI file\n";
    }
  };
  quavlo_smf_settings settings;
  quavlo_smf_settings_init(&settings);
  settings.format = o.exportFormat;
  settings.division = o.ppq;
  settings.beat = o.beat;
  settings.time_numerator = o.timeNumerator;
  settings.time_denominator = o.timeDenominator;
  if (o.output == kStandardStream) {
    // A pipe cannot seek: the file is made in memory and written whole.
    auto exportSmf = [&](const quavlo_song* song, const quavlo_play_options* controls,
                         quavlo_output** made, quavlo_error* error) {
      return quavlo_export_smf_ex(song, controls, &settings, made, error);
    };
    int failed = kExitFailure;
    const OutputHandle smf = Make(o, exportSmf, {"MIDI file"}, failed);
    if (!smf) return failed;
    reportLeftOut(*smf);
    if (!Write(o.output, reinterpret_cast<const char*>(smf->data), smf->size)) {
      return kExitFailure;
    }
    return StatusOf(*smf);
  }
  // Written through the library as the tracks come (the file is never held whole), into a
  // temporary file that is renamed over the target once complete.
  struct Target {
    AtomicFile file;
    bool open = false;
    std::string error;
  } target{AtomicFile(o.output), false, {}};
  auto writeAt = [](void* user, std::uint64_t offset, const void* bytes, std::size_t size) {
    auto& t = *static_cast<Target*>(user);
    if (!t.open && !(t.open = t.file.Open(t.error))) return 1;
    if (std::fseek(t.file.file(), static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fwrite(bytes, 1, size, t.file.file()) != size) {
      t.error = std::strerror(errno);
      return 1;
    }
    return 0;
  };
  auto exportSmf = [&](const quavlo_song* song, const quavlo_play_options* controls,
                       quavlo_output** made, quavlo_error* error) {
    return quavlo_export_smf_write(song, controls, &settings, writeAt, &target, made, error);
  };
  int failed = kExitFailure;
  const OutputHandle smf = Make(o, exportSmf, {"MIDI file"}, failed);
  if (!target.error.empty() || (smf && !target.file.Commit(target.error))) {
    std::cerr << "quavlo: cannot write " << EscapeUtf8(o.output) << ": " << target.error << '\n';
    return kExitFailure;
  }
  if (!smf) return failed;
  reportLeftOut(*smf);
  return StatusOf(*smf);
}

int RunRoll(const Options& o) {
  int failed = kExitFailure;
  const OutputHandle svg = Make(o, quavlo_roll_svg, {"piano roll"}, failed);
  if (!svg) return failed;
  if (svg->left_out > 0) {
    std::cerr << ShownSong(o) << ": warning: the piano roll draws the first " << kMaxRollNotes
              << " notes; " << svg->left_out << " more are left out\n";
  }
  if (!Write(o.output, reinterpret_cast<const char*>(svg->data), svg->size)) return kExitFailure;
  return StatusOf(*svg);
}

int RunCheck(const Options& o) {
  const std::string shown = ShownSong(o);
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
  // The report, its lines in the program's words, then the summary.
  for (std::size_t i = 0; i < quavlo_check_count(check.get()); ++i) {
    std::cout << DiagnosticLine(shown, DiagnosticOf(*quavlo_check_diagnostic(check.get(), i)));
  }
  std::cout << quavlo_check_summary(check.get());
  if (!StandardOutputWritten("the check's report")) return kExitFailure;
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
  // Decided once: with quiet set or stderr redirected, neither At nor the destructor prints
  // anything, so no carriage returns end up in a log file.
  explicit ProgressBar(bool quiet) : shown_(!quiet && StderrIsTerminal()) {}
  ~ProgressBar() override {
    // The bar line is 47 columns wide (11 before the bar, 30 of bar, 6 after), so 50 spaces wipe
    // it and the cursor goes back to the start of the line.
    if (shown_) std::fprintf(stderr, "\r%50s\r", "");
  }
  void At(std::int64_t done, std::int64_t total) override {
    if (!shown_) return;
    // The total must not be 0. With 1 of 3 done the percentage is 33, and 33 * 30 / 100 fills 9 of
    // the 30 cells; both divisions round down, so the bar is full only at 100%.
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

// The render stays on the core's own interface: it writes the audio file through a temporary
// file as it goes, with a progress bar, where the library renders into memory.
int RunRender(const Options& o) {
  if (o.output == kStandardStream && StdoutIsTerminal()) {
    std::cerr << "quavlo: --render - writes a binary audio file, not for a terminal; redirect "
                 "standard output to a file or a pipe\n";
    return kExitFailure;
  }
  const std::string shown = ShownSong(o);
  const std::string title = std::string(AudioFormatTitle(o.renderFile.format)) + " file";
  const Product product{title.c_str(), "render"};
  std::string file;
  if (!ReadSong(o, std::cerr, file)) return kExitFailure;
  CoreSong song;
  if (!LoadCoreSong(o, std::move(file), song)) return kExitFailure;
  if (!ControlsFit(o, song.song)) return kExitUsage;
  const Recording rec = RecordSong(song.song, ControlsOf(o));
  if (rec.end.kind == EndKind::kFailure) {
    PrintPlayFailure(o, song.bytes, rec.end);
    ReportNothingWritten(product);
    return kExitFailure;
  }
  ReportEnding(o, DescribeBound(rec.bound), rec.end.kind == EndKind::kNewerVersion, product);
  ReportUncarried(shown, CountUncarried(rec));
  RenderSettings settings{o.soundfont, o.sampleRate, o.tailSeconds};
  settings.soundfontOption = "--soundfont FILE";
  settings.normalize = o.normalize;
  settings.gainDb = o.gainDb;
  settings.jobs = o.jobs;
  settings.quality = o.draft ? RenderQuality::kDraft : RenderQuality::kNormal;
  settings.polyphony = o.polyphony;
  std::string error;
  RenderedLevel level;
  {
    ProgressBar bar(o.quiet);
    error = RenderAudioFile(rec, settings, o.renderFile, o.output, level, &bar);
  }
  if (!error.empty()) {
    std::cerr << "quavlo: " << error << '\n';
    return kExitFailure;
  }
  if (level.clipped > 0) {
    std::cerr << "quavlo: warning: " << level.clipped << " of " << level.samples
              << " samples went beyond full scale and were clipped to it (a lower --gain "
                 "keeps them whole)\n";
  }
  if (level.fullNotes > 0) {
    std::cerr << "quavlo: warning: the synth's " << level.polyphony << " voices were all in "
              << "use at " << level.fullNotes << (level.fullNotes == 1 ? " note" : " notes")
              << ", so sounding notes may have been cut short (--polyphony "
              << std::min(2 * std::int64_t{level.polyphony}, std::int64_t{65535})
              << " gives them room)\n";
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

namespace {

// A MIDI file larger than this is refused before it is read: reading holds some ten times the
// file in events, and the song of a larger one would pass the size of a song file anyway.
constexpr std::uintmax_t kMaxMidiFileBytes = 16u << 20;

// The title line of an imported song: the file's track name in printable ASCII, else the
// file's name without its suffix.
std::string ImportTitle(const std::string& name, const std::filesystem::path& path) {
  std::string title;
  for (char c : name) {
    // Other bytes are dropped here, so a UTF-8 "Café" becomes "Caf". In the file name below they
    // become '_' instead, one for each byte. The test holds whether char is signed or not, as
    // bytes above 127 are then either negative or above 0x7F.
    if (c >= 0x20 && c < 0x7F) title += c;
  }
  while (!title.empty() && title.back() == ' ') title.pop_back();
  if (!title.empty()) return title;
  for (char c : path.stem().string()) title += c >= 0x20 && c < 0x7F ? c : '_';
  return title.empty() ? "Imported" : title;
}

}  // namespace

int RunImport(const Options& o) {
  const std::string shown = EscapeUtf8(o.song);
  const std::filesystem::path path = PathFromUtf8(o.song);
  std::string bytes;
  {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > kMaxMidiFileBytes) {
      std::cerr << shown << ": error: the file has " << size << " bytes; a MIDI file of more than "
                << (kMaxMidiFileBytes >> 20) << " MiB is refused\n";
      return kExitFailure;
    }
    std::ifstream in(path, std::ios::binary);
    if (ec || !in || std::filesystem::is_directory(path)) {
      std::cerr << "quavlo: cannot read " << shown << ": "
                << (ec ? ec.message() : std::string(std::strerror(errno))) << '\n';
      return kExitFailure;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string target = o.output;
  // Without --output the file goes beside the MIDI file, never over anything that holds its
  // name (a link included, which is not followed): the name is held from here on.
  std::unique_ptr<AtomicFile> beside;
  if (target.empty()) {
    std::filesystem::path name = path;
    name.replace_extension(".dat");
    const std::u8string utf8 = name.u8string();
    target.assign(utf8.begin(), utf8.end());
    beside = std::make_unique<AtomicFile>(target, Overwrite::kNever);
    std::string error;
    if (!beside->Open(error)) {
      if (beside->taken()) {
        std::cerr << "quavlo: " << EscapeUtf8(target)
                  << " is there already; --output names the file to write (also over it)\n";
      } else {
        std::cerr << "quavlo: cannot write " << EscapeUtf8(target) << ": " << error << '\n';
      }
      return kExitFailure;
    }
  }
  MidiFile midi;
  ImportResult song;
  try {
    midi = ReadMidiFile(bytes);
    // The import refuses the same, in its own words.
    if (o.tempo && o.tickMs && TickOfTempo(*o.tempo) != *o.tickMs) {
      throw ImportError("--tempo " + std::to_string(*o.tempo) + " gives a tick of " +
                        std::to_string(TickOfTempo(*o.tempo)) + " ms, not the " +
                        std::to_string(*o.tickMs) + " ms of --tick-ms");
    }
    song = ImportMidi(midi, ImportTitle(midi.name, path), {o.tickMs, o.tempo});
  } catch (const MidiFileError& e) {
    std::cerr << shown << ": error: " << EscapeControls(e.what()) << '\n';
    return kExitFailure;
  } catch (const ImportError& e) {
    std::cerr << shown << ": error: " << EscapeControls(e.what()) << '\n';
    return kExitFailure;
  }
  if (!o.quiet) {
    std::cerr << shown << ": format " << midi.format << ", " << midi.tracks
              << (midi.tracks == 1 ? " track, " : " tracks, ") << midi.division << ", "
              << midi.tempoChanges << (midi.tempoChanges == 1 ? " tempo change" : " tempo changes")
              << "\n"
              << shown << ": tick " << song.tickMs << " ms (T" << std::hex << std::uppercase
              << std::setw(2) << std::setfill('0') << song.tempo << std::dec << "): "
              << (song.tickFrom == TickFrom::kTempo    ? "as --tempo asks"
                  : song.tickFrom == TickFrom::kTickMs ? "as --tick-ms asks"
                                                       : song.why)
              << "; every time within " << (song.worstMicros + 50) / 100 / 10 << "."
              << (song.worstMicros + 50) / 100 % 10 << " ms of its tick"
              << (midi.tempoChanges ? " (one tick for the whole song: the tempo changes are in "
                                      "the times)"
                                    : "")
              << "\n"
              << shown << ": " << song.notes << " notes in " << song.sections
              << (song.sections == 1 ? " section" : " sections") << ", " << song.mostVoices
              << " voices in the fullest (voice 0 keeps time and sends the controllers)\n";
  }
  auto warn = [&](std::size_t n, const char* what) {
    if (n > 0) std::cerr << shown << ": warning: " << n << ' ' << what << '\n';
  };
  warn(song.bends,
       "pitch bends off the centre left out (the song language bends only along a "
       "note's slide)");
  warn(song.pressure, "aftertouch messages left out (the song language has none)");
  warn(song.drumsOut,
       "drum notes below 24 or above 119 left out (no letter reaches them on "
       "channel 9)");
  warn(song.shifted,
       "notes or controller changes moved a tick later (a voice reads 2 ticks "
       "apart, and not in the second tick of a section)");
  warn(song.merged,
       "controller values left out: a later value of the same controller follows "
       "a tick after");
  if (beside) {
    std::string error;
    if (std::fwrite(song.song.data(), 1, song.song.size(), beside->file()) != song.song.size()) {
      error = std::strerror(errno);
    }
    if (!error.empty() || !beside->Commit(error)) {
      std::cerr << "quavlo: cannot write " << EscapeUtf8(target) << ": " << error << '\n';
      return kExitFailure;
    }
    return kExitOk;
  }
  return Write(target, song.song.data(), song.song.size()) ? kExitOk : kExitFailure;
}

}  // namespace quavlo
