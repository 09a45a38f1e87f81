// SPDX-License-Identifier: MIT
// The rows of the program's modes, "goes with" rules and options, with the readers of their
// values.
#include "cli/option_table.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "tools/resampler.h"

namespace quavlo {

namespace {

// Voice numbers 0..63, separated by commas; "a-b" stands for a to b.
bool Voices(const std::string& text, std::bitset<64>& out) {
  // Bits are set as the items are read, so those of earlier items stay in `out` when a later item
  // fails. SetOption passes a Reading of its own, which it drops on failure, so a half-read list
  // does not reach the options.
  std::size_t start = 0;
  for (;;) {
    // find gives npos when no comma is left; min turns that into the text's length, so the last
    // item is cut like the others and the loop can tell its end. In "1,3,5-7" the values are 1, 3
    // and then 7, the length.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    // The first dash splits the item: "5-7" gives 5 and 7. "1-2-3" leaves "2-3" for the upper end,
    // which is no number, and "-3" leaves an empty lower end; both are refused.
    const std::size_t dash = item.find('-');
    int a = 0;
    int b = 0;
    // The whole text has to be one number: from_chars stops at the first character that does not
    // fit, so p falls short of the end for "5x". It skips no spaces either, so "1, 3" fails at its
    // second item. The bound of 63 also keeps the set() below within the 64 bits, beyond which it
    // throws.
    auto number = [](const std::string& t, int& n) {
      const char* end = t.data() + t.size();
      auto [p, ec] = std::from_chars(t.data(), end, n);
      return !t.empty() && ec == std::errc() && p == end && n >= 0 && n < 64;
    };
    if (dash == std::string::npos) {
      if (!number(item, a)) return false;
      // A lone number is a range of one, so the loop below serves both forms.
      b = a;
    } else if (!number(item.substr(0, dash), a) || !number(item.substr(dash + 1), b) || b < a) {
      // A range written backwards, such as "7-5", is refused rather than turned round or taken as
      // empty.
      return false;
    }
    // Both ends count: "5-7" sets bits 5, 6 and 7. A voice named twice, as in "3,1-4", just has
    // its bit set again.
    for (int v = a; v <= b; ++v) out.set(static_cast<std::size_t>(v));
    if (comma == text.size()) return true;
    // After a trailing comma, as in "1,", start equals the text's length. substr still takes that
    // position and gives an empty item, which `number` refuses; an empty text fails in the same
    // way on the first round.
    start = comma + 1;
  }
}

// One of the words of `choices`, separated by spaces.
bool OneOf(std::string_view text, std::string_view choices) {
  // The words have to be parted by single spaces: a doubled or leading space would make an empty
  // word, which an empty text would then match.
  std::size_t at = 0;
  while (at < choices.size()) {
    const std::size_t stop = std::min(choices.find(' ', at), choices.size());
    // The whole word has to match, letter case included: "wa" does not pass for "wav". That is why
    // --encoding lists three spellings of its one value.
    if (choices.substr(at, stop - at) == text) return true;
    // After the last word this is one past the end, where substr would throw; the loop's test
    // keeps it from being reached.
    at = stop + 1;
  }
  return false;
}

// The text as a number of its kind; false when it is none.
bool Number(Kind kind, std::string_view text, double& out) {
  // from_chars reads the same in every locale, with a point for decimals, and skips no leading
  // spaces. For all kinds the number has to reach the end of the text, so "12x" and an empty text
  // are refused.
  const char* end = text.data() + text.size();
  // Choices are read as whole numbers too, so that --bits and --export-format can keep theirs as
  // numbers. For a word such as "peak" the result is false and `out` is 0.
  if (kind == Kind::kWhole || kind == Kind::kChoice) {
    // 32 bits set the outer limit before a row's own: 2147483648 is out of range here and refused,
    // not wrapped round. A double holds each 32-bit number exactly, so nothing is lost in `out`.
    std::int32_t n = 0;
    auto [p, ec] = std::from_chars(text.data(), end, n);
    // Set before the outcome is known: "12x" leaves 12 here and returns false. A caller that needs
    // a valid number has to look at the result.
    out = n;
    return ec == std::errc() && p == end;
  }
  // from_chars takes a leading minus but no plus, so for signed values the plus is stepped over:
  // "+3" is read from its second character. The comparison gives 0 or 1, which serves as the
  // offset. A lone "+" is not stepped over and fails as no number.
  const std::size_t start = kind == Kind::kSignedReal && text.size() > 1 && text[0] == '+';
  // This form also takes exponents, so "1e2" is 100 for a real value while a whole number stops at
  // the "e" and is refused. It reads "inf" and "nan" as well; the limits in SetOption turn those
  // away.
  auto [p, ec] = std::from_chars(text.data() + start, end, out);
  return ec == std::errc() && p == end;
}

// "3/4": beats a bar from 1 to 255 and a note value of 1, 2, 4, 8, 16 or 32.
bool TimeSignatureOf(const std::string& text, int* numerator, int* denominator) {
  // The first slash divides the text. A second one, as in "3/4/4", stays in the lower part, where
  // the number ends before the text does and the whole is refused.
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  int n = 0;
  int d = 0;
  const char* end = text.data() + text.size();
  // The slash is the end of this read, and the number has to reach it: "3 /4" and "/4" both fail.
  auto [p, ec] = std::from_chars(text.data(), text.data() + slash, n);
  if (ec != std::errc() || p != text.data() + slash || n < 1 || n > 255) return false;
  auto [q, ec2] = std::from_chars(text.data() + slash + 1, end, d);
  // d & (d - 1) clears the lowest set bit, so it is 0 for powers of two alone: 8 & 7 is 0 and
  // passes, 6 & 5 is 4 and is refused. The test d < 1 has to stand beside it, since 0 would pass
  // the bit test.
  if (ec2 != std::errc() || q != end || d < 1 || d > 32 || (d & (d - 1)) != 0) return false;
  // Null pointers make this a plain check, which is how --time-signature's `accepts` calls it.
  // Both parts have passed by now, so a refused text leaves the caller's values as they were.
  if (numerator) *numerator = n;
  if (denominator) *denominator = d;
  return true;
}

// One row for each mode, in the order of the Mode enum: cli/option_dump.cpp finds a mode's name by
// using its number as the index. Live play alone has its description here, as no option row
// chooses it; the other modes are described in kOptionRows.
constexpr std::array kModeRows = {
    ModeRow{Mode::kPlay, "live play",
            "play live on the built-in synth, or on a MIDI port with --port"},
    ModeRow{Mode::kTrace, "--trace", nullptr},
    ModeRow{Mode::kStop, "--stop", nullptr},
    ModeRow{Mode::kListPorts, "--list-ports", nullptr},
    ModeRow{Mode::kHelp, "--help", nullptr},
    ModeRow{Mode::kVersion, "--version", nullptr},
    ModeRow{Mode::kExport, "--export", nullptr},
    ModeRow{Mode::kRender, "--render", nullptr},
    ModeRow{Mode::kCheck, "--check", nullptr},
    ModeRow{Mode::kRoll, "--roll", nullptr},
    ModeRow{Mode::kImport, "--import", nullptr},
    ModeRow{Mode::kTempoTable, "--tempo-table", nullptr},
    ModeRow{Mode::kLsp, "--lsp", nullptr},
};

// Sets of modes are held as bits, one for each mode, so that a rule can join several with | and a
// reader can test one with &, as cli/option_dump.cpp does.
constexpr Modes kPlay = ModeBit(Mode::kPlay);
// The modes that --from, --to, --mute and --solo go with. Trace is not among them: of the play
// options, RunTrace in cli/main.cpp sets the tick limit alone, and so the rule of --ticks adds
// trace by itself.
constexpr Modes kControlled =
    kPlay | ModeBit(Mode::kExport) | ModeBit(Mode::kRender) | ModeBit(Mode::kRoll);
// Four rules below hold this same set. They stay apart because their place in the table is the
// order in which they are told.
constexpr Modes kRender = ModeBit(Mode::kRender);

// In the order of the checks. --tail, --rate and --jobs are rules of their own, told in this
// order before --output's; the other options of --render share one that names the first given.
constexpr std::array kGoesWithRows = {
    GoesWithRule{},                                            // kAny
    GoesWithRule{kControlled, true, false, {}, ""},            // kPlayControls
    GoesWithRule{kPlay, false, false, {}, ""},                 // kLoop
    GoesWithRule{kPlay, false, true, {}, ""},                  // kWatch
    GoesWithRule{ModeBit(Mode::kStop), false, false, {}, ""},  // kWait
    // --check plays the whole song (within its bound): a check of its first ticks would
    // pass what fails after them.
    GoesWithRule{kControlled | ModeBit(Mode::kTrace), false, true, Mode::kCheck,
                 " (it checks the whole song)"},                // kTicks
    GoesWithRule{ModeBit(Mode::kCheck), false, false, {}, ""},  // kWerror
    GoesWithRule{ModeBit(Mode::kExport), true, false, {}, ""},  // kExport
    GoesWithRule{kRender, false, false, {}, ""},                // kTail
    GoesWithRule{kRender, false, false, {}, ""},                // kRate
    GoesWithRule{kRender, false, false, {}, ""},                // kJobs
    GoesWithRule{ModeBit(Mode::kImport), true, false, {}, ""},  // kImport
    GoesWithRule{kRender, false, false, {}, ""},                // kRender
};
// The rules are looked up by the number of their GoesWith value, so a missing row would shift
// those after it. This compares the count alone: two rows in the wrong order still compile, and
// the names at the right of the rows have to be kept in step by hand. It also counts on kRender
// being the last value, so a new rule goes in before it, in the enum and here.
static_assert(kGoesWithRows.size() == static_cast<std::size_t>(GoesWith::kRender) + 1);

// SetOption reads a row in this order: `kind` says how the text is read, `least` and `most` bound
// a number, `accepts` may refuse more, and `keep` stores the result. It does not read
// `defaultValue`. Designated initializers have to follow the order of the struct's members,
// whichever are left out. Limits and defaults are also written out in `problem` and `help`, so a
// change to one needs a change to the other.
const OptionRow kOptionRows[] = {
    // Modes, after the one no option chooses (live play).
    {.name = "--trace",
     .mode = Mode::kTrace,
     .section = HelpSection::kModes,
     .help = "print every message the song sends, one line each, at once:\n"
             "  T MS STATUS DATA1 DATA2   (T = pass of the play loop, MS = time)\n"
             "  T MS message TEXT          (a \"!M\" message box)\n"
             "  T MS end KIND [DETAIL]     (the last line)",
     .summary = "print every message the song sends, at once"},
    {.name = "--stop",
     .mode = Mode::kStop,
     .section = HelpSection::kModes,
     .help = "ask the running player to stop (writes the stop-signal file); with\n"
             "  no player running it writes nothing and exits with status 1",
     .summary = "ask a running player to stop"},
    {.name = "--wait",
     .value = Value::kOptional,
     .valueName = "[SECONDS]",
     .goesWith = GoesWith::kWait,
     // Longer than the slowest player takes to see a request (50 ticks of 573 ms at tempo 1).
     .defaultValue = "30",
     .kind = Kind::kReal,
     .least = 0,
     .most = kMaxStopWaitSeconds,
     .keep = [](ParseState& s, const Reading& r) { s.options.stopWait = r.number; },
     .problem = "needs seconds from 0 to 3600",
     .section = HelpSection::kModes,
     .after = "--stop",
     .help = "the same, then wait until that player has ended (default 30 s;\n"
             "  exit status 0 when it ended, 1 when it still runs); a request the\n"
             "  player ended without taking is withdrawn, so the next one plays",
     .summary = "wait until the stopped player has ended"},
    {.name = "--list-ports",
     .mode = Mode::kListPorts,
     .section = HelpSection::kModes,
     .help = "list the MIDI output ports",
     .summary = "list the MIDI output ports"},
    {.name = "--export",
     .value = Value::kRequired,
     .valueName = "FILE.mid",
     .mode = Mode::kExport,
     .keep = [](ParseState& s, const Reading& r) { s.options.output = r.text; },
     .section = HelpSection::kModes,
     .help = "write the song as a Standard MIDI File: format 1, a tempo track (the\n"
             "  title, tempo changes, section markers, \"!M\" texts), then a track\n"
             "  for each channel the song uses, named after its instrument; the\n"
             "  tempo keeps the song's beats per minute, and one MIDI tick a tick\n"
             "  of play (unless --ppq) puts every message at its exact time;\n"
             "  - writes it to standard output (never to a terminal)",
     .summary = "write the song as a Standard MIDI File",
     .files = ".mid"},
    {.name = "--render",
     .value = Value::kRequired,
     .valueName = "FILE",
     .mode = Mode::kRender,
     .keep = [](ParseState& s, const Reading& r) { s.options.output = r.text; },
     .section = HelpSection::kModes,
     .help = "render the song on the built-in synth to a stereo audio file: WAV,\n"
             "  FLAC, Ogg Vorbis or Opus by the extension (.wav .flac .ogg .oga\n"
             "  .opus) or --format; - writes it to standard output (never to a\n"
             "  terminal; WAV unless --format says otherwise)",
     .summary = "render the song to an audio file",
     .files = ".wav .flac .ogg .oga .opus"},
    {.name = "--roll",
     .value = Value::kRequired,
     .valueName = "FILE.svg",
     .mode = Mode::kRoll,
     .keep = [](ParseState& s, const Reading& r) { s.options.output = r.text; },
     .section = HelpSection::kModes,
     .help = "draw the song as a piano roll (SVG); - writes it to standard output",
     .summary = "draw the song as a piano roll",
     .files = ".svg"},
    {.name = "--import",
     .value = Value::kRequired,
     .valueName = "FILE.mid",
     .mode = Mode::kImport,
     .keep =
         [](ParseState& s, const Reading& r) {
           // The MIDI file takes the song's place in the options, so what works on `song` works on
           // it too: WritesOverTheSong in cli/main.cpp refuses an --output that names the file
           // being imported.
           s.options.song = r.text;
           // Put in front, so that the first entry is the imported file even when other names were
           // read before the option. If the option is given twice, the later file ends up first,
           // in step with `options.song`.
           s.songs.insert(s.songs.begin(), r.text);
         },
     .section = HelpSection::kModes,
     .help = "write a song of this language from a Standard MIDI File (format 0 or\n"
             "  1): to the file of --output, else beside FILE.mid with the suffix\n"
             "  .dat (never over a file that is there); it prints what it chose,\n"
             "  unless --quiet",
     .summary = "write a song from a Standard MIDI File",
     .files = ".mid"},
    {.name = "--tempo-table",
     .value = Value::kRequired,
     .valueName = "BPM",
     .mode = Mode::kTempoTable,
     .kind = Kind::kReal,
     .least = 1,
     .most = 20000,
     .keep = [](ParseState& s, const Reading& r) { s.options.tempoTableBpm = r.number; },
     .problem = "needs beats per minute from 1 to 20000, such as 96 or 92.5",
     .section = HelpSection::kModes,
     .help = "print the tempo (\"T\") and the quarter note's length (\"L\") nearest to\n"
             "  BPM beats per minute: the nearest of all, the nearest whose eighths\n"
             "  and sixteenths are whole ticks, the nearest that takes triplets too;\n"
             "  each with the note values that are whole ticks there",
     .summary = "print the tempo and quarter length nearest to BPM",
     .choices = "60 96 120"},
    {.name = "--check",
     .mode = Mode::kCheck,
     .section = HelpSection::kModes,
     .help = "play the song silently and report its failure, warnings and a summary\n"
             "  (exit status 0 when it would play without failure, 1 otherwise)",
     .summary = "report the song's failure, warnings and a summary"},
    {.name = "--lsp",
     .mode = Mode::kLsp,
     .section = HelpSection::kModes,
     .help = "serve an editor as a language server on standard input and output: the\n"
             "  check's errors and warnings as you type, what a command means, where\n"
             "  a label or a pasted passage is written, quick fixes (no song is read)",
     .summary = "serve an editor as a language server"},
    {.name = "--help",
     .shortName = 'h',
     .mode = Mode::kHelp,
     .section = HelpSection::kModes,
     .help = "list the options (this text)",
     .summary = "list the options"},
    {.name = "--version",
     .shortName = 'V',
     .mode = Mode::kVersion,
     .section = HelpSection::kModes,
     .help = "print the version",
     .summary = "print the version"},

    // Options.
    {.name = "--ticks",
     .value = Value::kRequired,
     .valueName = "N",
     .goesWith = GoesWith::kTicks,
     .kind = Kind::kWhole,
     .least = 1,
     .most = INT32_MAX,
     .keep = [](ParseState& s, const Reading& r) { s.options.ticks = r.Whole(); },
     .problem = "needs a whole number from 1 to 2147483647",
     .help = "end after N ticks, as if stopped (live play, --trace, --export,\n"
             "--render, --roll; --check always checks the whole song)",
     .summary = "end after N ticks"},
    {.name = "--soundfont",
     .value = Value::kRequired,
     .valueName = "FILE",
     .keep = [](ParseState& s, const Reading& r) { s.options.soundfont = r.text; },
     .help = "General MIDI soundfont for the built-in synth\n"
             "(default: $QUAVLO_SOUNDFONT, then Debian's soundfonts)",
     .summary = "General MIDI soundfont for the built-in synth",
     .files = ".sf2 .sf3"},
    {.name = "--port",
     .value = Value::kRequired,
     .valueName = "NAME|NUMBER",
     .keep = [](ParseState& s, const Reading& r) { s.options.port = r.text; },
     .help = "send to a MIDI port instead of the built-in synth: the port of that\n"
             "number or name, else the first whose name holds NAME; when none\n"
             "matches, it fails before play and lists the ports (exit status 1)",
     .summary = "send to a MIDI port (name or number)"},
    {.name = "--log",
     .value = Value::kRequired,
     .valueName = "FILE",
     .keep = [](ParseState& s, const Reading& r) { s.options.log = r.text; },
     .help = "during live play, write every message as it goes out: its trace line\n"
             "and the measured send time in microseconds since the start of play\n"
             "(- writes it to standard output)",
     .summary = "write every message with its send time",
     .files = "*"},
    {.name = "--quiet",
     .shortName = 'q',
     .keep = [](ParseState& s, const Reading&) { s.options.quiet = true; },
     .help = "no status line while playing, no progress bar of --render, no report\n"
             "of --import's choices; warnings and errors still go to stderr",
     .summary = "no status line or progress bar"},
    {.name = "--no-gui",
     .keep = [](ParseState& s, const Reading&) { s.options.noGui = true; },
     .help = "no windows: the \"!M\" messages and the notice that the song needs a\n"
             "newer player go to stderr (so they do without a display)",
     .summary = "no windows: messages and the notice on stderr"},
    {.name = "--tail",
     .value = Value::kRequired,
     .valueName = "SECONDS",
     .goesWith = GoesWith::kTail,
     .defaultValue = "2",
     .kind = Kind::kReal,
     .least = 0,
     .most = 600,
     .keep = [](ParseState& s, const Reading& r) { s.options.tailSeconds = r.number; },
     .problem = "needs seconds from 0 to 600",
     .help = "--render: time after the end of play for notes to fade (default 2)",
     .summary = "seconds for notes to fade after a render"},
    {.name = "--rate",
     .value = Value::kRequired,
     .valueName = "HZ",
     .goesWith = GoesWith::kRate,
     .defaultValue = "44100",
     .kind = Kind::kWhole,
     .least = 8000,
     .most = 96000,
     .accepts = [](const Reading& r) { return Resampler::Supports(64000, r.Whole()); },
     .keep = [](ParseState& s, const Reading& r) { s.options.sampleRate = r.Whole(); },
     .problem = "needs a sample rate such as 44100 or 48000 (8000 to 96000)",
     .help = "--render: the sample rate (default 44100; Opus: 48000, and it takes\n"
             "  only 8000, 12000, 16000, 24000 and 48000)",
     .summary = "sample rate of the rendered file",
     .choices = "44100 48000 96000"},
    {.name = "--format",
     .value = Value::kRequired,
     .valueName = "wav|flac|ogg|opus",
     .goesWith = GoesWith::kRender,
     .keep = [](ParseState& s, const Reading& r) { s.format = r.text; },
     .help = "--render: the file's format, whatever its extension",
     .summary = "format of the rendered file",
     .choices = "wav flac ogg opus"},
    {.name = "--bits",
     .value = Value::kRequired,
     .valueName = "16|24|32",
     .goesWith = GoesWith::kRender,
     .defaultValue = "16",
     .kind = Kind::kChoice,
     .keep = [](ParseState& s, const Reading& r) { s.options.renderFile.bits = r.Whole(); },
     .problem = "takes 16, 24 or 32 (32-bit float)",
     .help = "--render: bits a sample of WAV and FLAC (default 16; 32 is float, WAV\n"
             "  only)",
     .summary = "bits a sample of a rendered WAV or FLAC file",
     .choices = "16 24 32"},
    {.name = "--normalize",
     .value = Value::kRequired,
     .valueName = "peak|off",
     .goesWith = GoesWith::kRender,
     .defaultValue = "peak",
     .kind = Kind::kChoice,
     .keep = [](ParseState& s, const Reading& r) { s.options.normalize = r.text == "peak"; },
     .problem = "takes peak or off",
     .help = "--render: peak sets the loudest sample to -1 dBFS (the default); off\n"
             "  keeps the synth's own level",
     .summary = "level of a render: peak at -1 dBFS, or the synth's own",
     .choices = "peak off"},
    {.name = "--gain",
     .value = Value::kRequired,
     .valueName = "DB",
     .goesWith = GoesWith::kRender,
     .defaultValue = "0",
     .kind = Kind::kSignedReal,
     .least = -60,
     .most = 60,
     .keep = [](ParseState& s, const Reading& r) { s.options.gainDb = r.number; },
     .problem = "needs decibels from -60 to 60, such as -3 or 1.5",
     .help = "--render: decibels added to the level (default 0); a sample beyond\n"
             "  full scale is clipped to it, with a warning that counts them",
     .summary = "decibels added to the level of a render"},
    {.name = "--export-format",
     .value = Value::kRequired,
     .valueName = "0|1",
     .goesWith = GoesWith::kExport,
     .defaultValue = "1",
     .kind = Kind::kChoice,
     .keep = [](ParseState& s, const Reading& r) { s.options.exportFormat = r.Whole(); },
     .problem = "takes 0 or 1",
     .help = "--export: 0 puts everything in one track (default 1)",
     .summary = "MIDI file format of an export",
     .choices = "1 0"},
    {.name = "--ppq",
     .value = Value::kRequired,
     .valueName = "N",
     .goesWith = GoesWith::kExport,
     .kind = Kind::kWhole,
     .least = 1,
     .most = 32767,
     .keep = [](ParseState& s, const Reading& r) { s.options.ppq = r.Whole(); },
     .problem = "needs ticks a quarter note from 1 to 32767",
     .help = "--export: the file's resolution, MIDI ticks a quarter note, 1 to 32767\n"
             "(default: the beat's ticks of play, one MIDI tick a tick of play); a\n"
             "time that falls between two MIDI ticks goes to the nearest, and a\n"
             "warning names the divisions that keep every time exact",
     .summary = "MIDI ticks a quarter note in an exported MIDI file"},
    {.name = "--beat",
     .value = Value::kRequired,
     .valueName = "TICKS",
     .goesWith = GoesWith::kExport,
     .kind = Kind::kWhole,
     .least = 1,
     .most = 32767,
     .keep = [](ParseState& s, const Reading& r) { s.options.beat = r.Whole(); },
     .problem = "needs ticks of play a quarter note from 1 to 32767",
     .help = "--export: ticks of play a quarter note, which the tempo events count\n"
             "(default: the song's most common note length, halved while it is\n"
             "even and a quarter note would last 0.7 s or more); the slowest tick\n"
             "times TICKS must stay within the 16,777,215 us a MIDI tempo holds",
     .summary = "ticks of play a quarter note in an exported MIDI file"},
    {.name = "--time-signature",
     .value = Value::kRequired,
     .valueName = "N/D",
     .goesWith = GoesWith::kExport,
     .accepts = [](const Reading& r) { return TimeSignatureOf(r.text, nullptr, nullptr); },
     .keep =
         [](ParseState& s, const Reading& r) {
           // The result can be left unread: SetOption calls `keep` after `accepts`, which has put
           // the same text through the same function. "6/8" stores 6 and 8.
           TimeSignatureOf(r.text, &s.options.timeNumerator, &s.options.timeDenominator);
         },
     .problem = "needs beats a bar and a note value, such as 3/4 or 6/8",
     .help = "--export: the time signature (default: 3/4 when every section is a\n"
             "whole number of bars of 3 beats and not of 4, else 4/4)",
     .summary = "the time signature of an exported MIDI file",
     .choices = "4/4 3/4 6/8"},
    {.name = "--jobs",
     .value = Value::kRequired,
     .valueName = "N",
     .goesWith = GoesWith::kJobs,
     .kind = Kind::kWhole,
     .least = 1,
     .most = 256,
     .keep = [](ParseState& s, const Reading& r) { s.options.jobs = r.Whole(); },
     .problem = "needs a number of threads from 1 to 256",
     .help = "--render: the synth's threads, 1 to 256 (default: the cores, at most 4)",
     .summary = "the render's synth threads"},
    {.name = "--quality",
     .value = Value::kRequired,
     .valueName = "normal|draft",
     .goesWith = GoesWith::kRender,
     .defaultValue = "normal",
     .kind = Kind::kChoice,
     .keep = [](ParseState& s, const Reading& r) { s.options.draft = r.text == "draft"; },
     .problem = "takes normal or draft",
     .help = "--render: draft renders about twice as fast for a preview: linear\n"
             "  interpolation, no chorus or reverb, the synth at 40 % of the rate or a\n"
             "  little above (notes still start at their exact frame)",
     .summary = "quality of a render: normal, or a quick draft",
     .choices = "normal draft"},
    {.name = "--polyphony",
     .value = Value::kRequired,
     .valueName = "N",
     .goesWith = GoesWith::kRender,
     .kind = Kind::kWhole,
     .least = 1,
     .most = 65535,
     .keep = [](ParseState& s, const Reading& r) { s.options.polyphony = r.Whole(); },
     .problem = "needs a number of voices from 1 to 65535",
     .help = "--render: the synth's voices at once, 1 to 65535 (default: 32 for each\n"
             "  note the song sounds at once, 256 to 4096); a note that finds them\n"
             "  all in use takes one from a sounding note, with a warning",
     .summary = "the render's synth voices at once"},
    {.name = "--werror",
     .goesWith = GoesWith::kWerror,
     .keep = [](ParseState& s, const Reading&) { s.options.werror = true; },
     .help = "--check: a warning counts as a failure (exit status 1)",
     .summary = "--check: a warning counts as a failure"},
    {.name = "--output",
     .shortName = 'o',
     .value = Value::kRequired,
     .valueName = "FILE",
     .goesWith = GoesWith::kImport,
     .keep = [](ParseState& s, const Reading& r) { s.options.output = r.text; },
     .help = "--import: the song file to write; \"-\" writes to standard output",
     .summary = "--import: the song file to write",
     .files = ".dat"},
    // The import refuses a tick that no tempo gives: below 3 ms.
    {.name = "--tick-ms",
     .value = Value::kRequired,
     .valueName = "MS",
     .goesWith = GoesWith::kImport,
     .kind = Kind::kWhole,
     .least = 1,
     .most = 573,
     .keep = [](ParseState& s, const Reading& r) { s.options.tickMs = r.Whole(); },
     .problem = "needs milliseconds from 3 to 573",
     .help = "--import: the tick (3 to 573 ms, one that a tempo gives; default:\n"
             "the longest up to 40 ms on whose grid the file's times lie)",
     .summary = "--import: the tick in ms"},
    {.name = "--tempo",
     .value = Value::kRequired,
     .valueName = "N",
     .goesWith = GoesWith::kImport,
     .kind = Kind::kWhole,
     .least = 1,
     .most = 255,
     .keep = [](ParseState& s, const Reading& r) { s.options.tempo = r.Whole(); },
     .problem = "needs a tempo from 1 to 255",
     .help = "--import: the tempo value (1 to 255; the tick is 573 / N ms)",
     .summary = "--import: the tempo value (1-255)"},
    {.name = "--encoding",
     .value = Value::kRequired,
     .valueName = "utf-8",
     .accepts = [](const Reading& r) { return OneOf(r.text, "utf-8 UTF-8 utf8"); },
     .keep = [](ParseState& s, const Reading&) { s.options.utf8 = true; },
     .problem = "takes utf-8 (song files are otherwise Windows-1252)",
     .help = "read the song file as UTF-8 (it is Windows-1252 otherwise, unless it\n"
             "starts with the UTF-8 mark); its text is turned into Windows-1252",
     .summary = "read the song file as UTF-8",
     .choices = "utf-8"},

    // Playback controls.
    {.name = "--from",
     .value = Value::kRequired,
     .valueName = "SECTION",
     .goesWith = GoesWith::kPlayControls,
     .kind = Kind::kWhole,
     .least = 0,
     .most = 255,
     .keep = [](ParseState& s, const Reading& r) { s.options.fromSection = r.Whole(); },
     .problem = "needs a section number from 0 to 255",
     .section = HelpSection::kControls,
     .help = "start at this section (numbered from 0); the ones before it run\n"
             "silently, so voices, tempo and channel settings are as they would be",
     .summary = "start at this section"},
    {.name = "--to",
     .value = Value::kRequired,
     .valueName = "SECTION",
     .goesWith = GoesWith::kPlayControls,
     .kind = Kind::kWhole,
     .least = 0,
     .most = 255,
     .keep = [](ParseState& s, const Reading& r) { s.options.toSection = r.Whole(); },
     .problem = "needs a section number from 0 to 255",
     .section = HelpSection::kControls,
     .help = "end after this section",
     .summary = "end after this section"},
    {.name = "--mute",
     .value = Value::kRequired,
     .valueName = "VOICES",
     .goesWith = GoesWith::kPlayControls,
     .kind = Kind::kVoiceNumbers,
     .keep = [](ParseState& s, const Reading& r) { s.options.mute |= r.voices; },
     .problem = "needs voice numbers from 0 to 63, such as 1,3,5-7",
     .section = HelpSection::kControls,
     .help = "these voices run but send nothing (voice numbers from 0: 1,3,5-7)",
     .summary = "voices that send nothing"},
    {.name = "--solo",
     .value = Value::kRequired,
     .valueName = "VOICES",
     .goesWith = GoesWith::kPlayControls,
     .kind = Kind::kVoiceNumbers,
     .keep = [](ParseState& s, const Reading& r) { s.options.solo |= r.voices; },
     .problem = "needs voice numbers from 0 to 63, such as 1,3,5-7",
     .section = HelpSection::kControls,
     .help = "only these voices are heard",
     .summary = "only these voices are heard"},
    {.name = "--loop",
     .goesWith = GoesWith::kLoop,
     .keep = [](ParseState& s, const Reading&) { s.options.loop = true; },
     .section = HelpSection::kControls,
     .help = "live play: start again when the song ends, until stopped",
     .summary = "live play: start again when the song ends"},
    {.name = "--watch",
     .goesWith = GoesWith::kWatch,
     .keep = [](ParseState& s, const Reading&) { s.options.watch = true; },
     .section = HelpSection::kControls,
     .help = "live play: each time the song file is saved, load and check it again;\n"
             "  a version that passes plays on from the section of its first\n"
             "  change, one that fails is reported while the last good one plays",
     .summary = "live play: load the song again at each save"},
    {.name = kEndOfOptions, .section = HelpSection::kControls, .help = "end of options"},
};

}  // namespace

// A view of a table that lasts as long as the program, so callers may hold on to it or to its
// rows. The place of a row is the number of its mode.
std::span<const ModeRow> ModeRows() {
  return kModeRows;
}

// To be indexed by an option's `goesWith`. The first row, for kAny, is a placeholder with no modes
// filled in, so a reader has to test for kAny before it takes the modes as a limit.
std::span<const GoesWithRule> GoesWithRows() {
  return kGoesWithRows;
}

// The view includes the closing kEndOfOptions row, which is there to be listed with its help text.
// Code that looks up what a user typed should go through FindOption, which passes over that row.
std::span<const OptionRow> OptionRows() {
  return kOptionRows;
}

// Gives a pointer into the table, valid for the whole run, or null for an unknown name. The name
// has to come with its dashes and without a value: "--rate" is found, "rate" and "--rate=48000"
// are not.
const OptionRow* FindOption(const std::string& name) {
  for (const OptionRow& row : kOptionRows) {
    // Made a string_view so that the characters are compared; two plain char pointers would be
    // compared by address.
    if (std::string_view(row.name) == kEndOfOptions) continue;  // it is no option
    // A long name has to match in full, with no shortening. A short one is a dash and one letter:
    // "-q" finds --quiet, while "-qh" is three characters long and finds nothing. The test for 0
    // keeps rows without a letter out of the comparison.
    if (name == row.name ||
        (row.shortName != 0 && name.size() == 2 && name[0] == '-' && name[1] == row.shortName)) {
      return &row;
    }
  }
  return nullptr;
}

// Reads `text` by the row's kind, checks it and stores it in `state`. Nothing is stored before
// every check has passed, so false leaves `state` as it was. The mode a row chooses is not set
// here: for --export, this stores the output file and leaves `row.mode` to the caller.
bool SetOption(const OptionRow& row, ParseState& state, const std::string& text) {
  // A fresh reading for each call, so the voices start from an empty set; `keep` then adds them to
  // those of earlier calls, and "--mute 1 --mute 3" mutes both.
  Reading r;
  r.text = text;
  switch (row.kind) {
    case Kind::kText:
      // Any text passes, an empty one included, unless the row has an `accepts`. A row's `choices`
      // are not checked for this kind: --format keeps whatever word it is given in `state.format`.
      break;
    case Kind::kWhole:
    case Kind::kReal:
    case Kind::kSignedReal:
      // Not NaN, which no comparison passes.
      if (!Number(row.kind, text, r.number) || !(r.number >= row.least && r.number <= row.most)) {
        // Both limits belong to the range: --gain takes -60 and 60 but not 60.5, and --jobs
        // refuses 0.
        return false;
      }
      break;
    case Kind::kChoice:
      // A row of this kind needs its `choices`, since a null pointer cannot be made into a
      // string_view. For other kinds the list does not limit the value: --tempo-table names 60, 96
      // and 120 and still takes 92.5.
      if (!OneOf(text, row.choices)) return false;
      // The result is dropped on purpose, as a choice need not be a number. "24" for --bits
      // becomes 24 for its `keep`; "draft" for --quality gives 0, and that row's `keep` looks at
      // the text instead.
      Number(row.kind, text, r.number);
      break;
    case Kind::kVoiceNumbers:
      if (!Voices(text, r.voices)) return false;
      break;
  }
  // Comes after the kind's own checks, so a row's test may count on a number within its limits:
  // the one of --rate sees whole numbers from 8000 to 96000 alone.
  if (row.accepts != nullptr && !row.accepts(r)) return false;
  // Rows that do no more than choose a mode, such as --trace, have nothing to keep.
  if (row.keep != nullptr) row.keep(state, r);
  return true;
}

// Builds the term from the row's parts, each left out when absent: "-o, --output FILE", or "--stop
// --wait [SECONDS]" for an option that follows another. The brackets round an optional value are
// part of `valueName`; they are not added here.
std::string HelpTerm(const OptionRow& row) {
  std::string term;
  if (row.shortName != 0) term = std::string("-") + row.shortName + ", ";
  if (row.after != nullptr) term += std::string(row.after) + " ";
  term += row.name;
  if (row.valueName != nullptr) term += std::string(" ") + row.valueName;
  return term;
}

}  // namespace quavlo
