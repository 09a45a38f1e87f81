// SPDX-License-Identifier: MIT
// The command line: options, their checks and the usage text.
#include "cli/cli.h"

#include <algorithm>
#include <charconv>

#include "platform/notice_window.h"
#include "platform/platform.h"
#include "play/text_escape.h"
#include "tools/resampler.h"

namespace quavlo {

namespace {
bool ParseCount(const std::string& text, std::int32_t& out) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && p == end && out >= 1;
}
// A section number 0..255.
bool ParseSection(const std::string& text, int& out) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && p == end && out >= 0 && out <= 255;
}

// Voice numbers 0..63, separated by commas; "a-b" stands for a to b.
bool ParseVoices(const std::string& text, std::bitset<64>& out) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    const std::size_t dash = item.find('-');
    int a = 0;
    int b = 0;
    auto number = [](const std::string& t, int& n) {
      const char* end = t.data() + t.size();
      auto [p, ec] = std::from_chars(t.data(), end, n);
      return !t.empty() && ec == std::errc() && p == end && n >= 0 && n < 64;
    };
    if (dash == std::string::npos) {
      if (!number(item, a)) return false;
      b = a;
    } else if (!number(item.substr(0, dash), a) || !number(item.substr(dash + 1), b) || b < a) {
      return false;
    }
    for (int v = a; v <= b; ++v) out.set(static_cast<std::size_t>(v));
    if (comma == text.size()) return true;
    start = comma + 1;
  }
}

bool ParseSeconds(const std::string& text, double& out, double most = 600) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && p == end && out >= 0 && out <= most;
}

// Decibels from -60 to 60, with an optional sign.
bool ParseGain(const std::string& text, double& out) {
  const std::size_t start = text.size() > 1 && text[0] == '+' ? 1 : 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data() + start, end, out);
  return ec == std::errc() && p == end && out >= -60 && out <= 60;
}

// The render's format: --format, else the output's extension ("-", standard output: WAV);
// then whether it takes the bits and the rate. "" when all is well, else the usage error.
std::string ResolveRenderFormat(Options& o, const std::string& format, bool bitsGiven,
                                bool rateGiven) {
  constexpr const char* kNames = "wav, flac, ogg or opus";
  if (!format.empty()) {
    const std::optional<AudioFormat> f = AudioFormatNamed(format);
    if (!f) return "--format takes " + std::string(kNames) + ", not \"" + format + "\"";
    o.renderFile.format = *f;
  } else if (o.output != "-") {
    const std::optional<AudioFormat> f = AudioFormatOfPath(o.output);
    if (!f) {
      const std::size_t dot = o.output.rfind('.');
      const std::size_t slash = o.output.find_last_of("/\\");
      const bool named = dot != std::string::npos && (slash == std::string::npos || dot > slash);
      return "--render " + o.output + ": " +
             (named ? "the extension \"" + o.output.substr(dot) + "\" names no format quavlo writes"
                    : std::string("the name has no extension to tell the format")) +
             " (.wav, .flac, .ogg or .oga, .opus); or name one with --format wav|flac|ogg|opus";
    }
    o.renderFile.format = *f;
  }
  const AudioFormat f = o.renderFile.format;
  const std::string title = AudioFormatTitle(f);
  if (bitsGiven && (f == AudioFormat::kOgg || f == AudioFormat::kOpus)) {
    return "--bits goes with WAV and FLAC, not " + title + " (it encodes the float samples)";
  }
  if (f == AudioFormat::kFlac && o.renderFile.bits == 32) {
    return "--bits 32 (float) goes with WAV only: FLAC takes 16 or 24";
  }
  if (f == AudioFormat::kOpus) {
    if (!rateGiven) o.sampleRate = kOpusDefaultRate;
    if (!AudioFormatTakesRate(f, o.sampleRate)) {
      return "--rate " + std::to_string(o.sampleRate) +
             ": Opus takes 8000, 12000, 16000, 24000 or 48000 (its default)";
    }
  }
  return {};
}

// The edit distance of two words, a swap of two neighbours counting as one edit.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The long options, as --help lists them (its entries' terms), so that the two never differ.
std::vector<std::string> OptionNames() {
  std::vector<std::string> names;
  const std::string help = HelpText();
  std::size_t at = 0;
  while (at < help.size()) {
    const std::size_t end = std::min(help.find('\n', at), help.size());
    const std::string line = help.substr(at, end - at);
    at = end + 1;
    if (line.compare(0, 3, "  -") != 0) continue;
    const std::string term = line.substr(2, line.find("  ", 2) - 2);
    std::size_t w = 0;
    while (w < term.size()) {
      const std::size_t stop = std::min(term.find(' ', w), term.size());
      std::string word = term.substr(w, stop - w);
      if (!word.empty() && word.back() == ',') word.pop_back();
      if (word.size() > 2 && word.compare(0, 2, "--") == 0 &&
          std::find(names.begin(), names.end(), word) == names.end()) {
        names.push_back(word);
      }
      w = stop + 1;
    }
  }
  return names;
}

std::string UnknownOption(const std::string& given) {
  // A long option written with one dash (-trace) is taken for the long one it names.
  const std::string asLong = given.compare(0, 2, "--") == 0 ? given : "-" + given;
  const std::vector<std::string> names = OptionNames();
  const std::string nearest = std::find(names.begin(), names.end(), asLong) != names.end()
                                  ? asLong
                                  : DidYouMean(asLong, names);
  return "unknown option " + given + (nearest.empty() ? "" : " (did you mean " + nearest + "?)");
}
}  // namespace

std::string DidYouMean(const std::string& given, const std::vector<std::string>& candidates) {
  // A word that begins one candidate only names it; so does one that begins several when the
  // shortest of them begins all the others (--exp: --export, not --export-format).
  std::vector<const std::string*> prefixed;
  for (const std::string& c : candidates) {
    if (given.size() >= 3 && c.compare(0, given.size(), given) == 0 && c != given) {
      prefixed.push_back(&c);
    }
  }
  if (!prefixed.empty()) {
    const std::string* shortest = *std::min_element(
        prefixed.begin(), prefixed.end(),
        [](const std::string* a, const std::string* b) { return a->size() < b->size(); });
    const bool beginsAll = std::all_of(prefixed.begin(), prefixed.end(), [&](const std::string* c) {
      return c->compare(0, shortest->size(), *shortest) == 0;
    });
    if (beginsAll) return *shortest;
  }
  // Else the nearest within a third of its length (at least one edit, at most three), and
  // only when no other is as near.
  std::string best;
  std::size_t bestDistance = 0;
  bool tie = false;
  for (const std::string& c : candidates) {
    const std::size_t d = EditDistance(given, c);
    const std::size_t most = std::clamp<std::size_t>(c.size() / 3, 1, 3);
    if (d == 0 || d > most) continue;
    if (best.empty() || d < bestDistance) {
      best = c;
      bestDistance = d;
      tie = false;
    } else if (d == bestDistance && c != best) {
      tie = true;
    }
  }
  return tie ? std::string() : best;
}

std::string ShownSong(const Options& o) {
  return o.song == kStandardStream ? "<stdin>" : EscapeUtf8(o.song);
}

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
  ParseResult r;
  Options& o = r.options;
  std::vector<std::string> songs;
  std::string modeName;  // the option that chose the mode
  bool optionsEnd = false;
  bool tailGiven = false;
  bool exportGiven = false;
  bool rateGiven = false;
  bool outputGiven = false;
  bool jobsGiven = false;
  std::string format;      // --format NAME
  std::string renderOnly;  // the first option given that goes with --render only
  bool bitsGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string a = args[i] == "-o" && !optionsEnd ? "--output" : args[i];
    if (optionsEnd || a.size() < 2 || a[0] != '-') {
      songs.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnd = true;
      continue;
    }
    std::string name = a;
    std::optional<std::string> inlineValue;
    if (auto eq = a.find('='); eq != std::string::npos && a[1] == '-') {
      name = a.substr(0, eq);
      inlineValue = a.substr(eq + 1);
    }
    // The short forms, each alone (no bundling: -qV is no option).
    if (name == "-h") {
      name = "--help";
    } else if (name == "-V") {
      name = "--version";
    } else if (name == "-q") {
      name = "--quiet";
    } else if (a[1] != '-') {
      r.error = UnknownOption(a);
      return r;
    }
    auto value = [&](std::string& into) -> bool {
      if (inlineValue) {
        into = *inlineValue;
      } else if (i + 1 < args.size() && args[i + 1].compare(0, 2, "--") != 0) {
        into = args[++i];
      } else {
        r.error = "option " + name + " needs a value";
        return false;
      }
      if (into.empty()) {
        r.error = "option " + name + " needs a value";
        return false;
      }
      return true;
    };
    auto flag = [&](bool& into) -> bool {
      if (inlineValue) {
        r.error = "option " + name + " takes no value";
        return false;
      }
      into = true;
      return true;
    };
    // One mode a run; --help and --version win over the others.
    auto mode = [&](Mode m, bool takesValue = false) -> bool {
      bool set = false;
      if (!takesValue && !flag(set)) return false;
      if (m == Mode::kHelp || m == Mode::kVersion || o.mode == Mode::kHelp ||
          o.mode == Mode::kVersion) {
        if (o.mode != Mode::kHelp) o.mode = m;
        return true;
      }
      if (o.mode != Mode::kPlay && o.mode != m) {
        r.error = modeName + " and " + name + " cannot go together";
        return false;
      }
      o.mode = m;
      modeName = name;
      return true;
    };
    const bool forRender =
        name == "--format" || name == "--bits" || name == "--gain" || name == "--normalize";
    if (forRender && renderOnly.empty()) renderOnly = name;
    bool ok = true;
    if (name == "--help") {
      ok = mode(Mode::kHelp);
    } else if (name == "--version") {
      ok = mode(Mode::kVersion);
    } else if (name == "--trace") {
      ok = mode(Mode::kTrace);
    } else if (name == "--stop") {
      ok = mode(Mode::kStop);
    } else if (name == "--wait") {
      // SECONDS is optional: the next argument is taken for it unless it is an option.
      double seconds = kDefaultStopWaitSeconds;
      std::optional<std::string> given = inlineValue;
      if (!given && i + 1 < args.size() && args[i + 1].compare(0, 2, "--") != 0) {
        given = args[++i];
      }
      if (given && !ParseSeconds(*given, seconds, kMaxStopWaitSeconds)) {
        r.error = "--wait needs seconds from 0 to 3600, not \"" + *given + "\"";
        ok = false;
      }
      o.stopWait = seconds;
    } else if (name == "--list-ports") {
      ok = mode(Mode::kListPorts);
    } else if (name == "--quiet") {
      ok = flag(o.quiet);
    } else if (name == "--no-gui") {
      ok = flag(o.noGui);
    } else if (name == "--werror") {
      ok = flag(o.werror);
    } else if (name == "--ticks") {
      std::string v;
      ok = value(v);
      std::int32_t n = 0;
      if (ok && !ParseCount(v, n)) {
        r.error = "--ticks needs a whole number from 1 to 2147483647, not \"" + v + "\"";
        ok = false;
      }
      o.ticks = n;
    } else if (name == "--export" || name == "--render" || name == "--roll") {
      const Mode m = name == "--export"   ? Mode::kExport
                     : name == "--render" ? Mode::kRender
                                          : Mode::kRoll;
      ok = mode(m, true) && value(o.output);
    } else if (name == "--check") {
      ok = mode(Mode::kCheck);
    } else if (name == "--import") {
      ok = mode(Mode::kImport, true) && value(o.song);
      if (ok) songs.insert(songs.begin(), o.song);
    } else if (name == "--output") {
      ok = value(o.output);
      outputGiven = true;
    } else if (name == "--tick-ms" || name == "--tempo") {
      std::string v;
      ok = value(v);
      std::int32_t n = 0;
      const bool tick = name == "--tick-ms";
      if (ok && (!ParseCount(v, n) || n > (tick ? 573 : 255))) {
        r.error = name +
                  (tick ? " needs milliseconds from 3 to 573" : " needs a tempo from 1 to 255") +
                  ", not \"" + v + "\"";
        ok = false;
      }
      (tick ? o.tickMs : o.tempo) = n;
    } else if (name == "--encoding") {
      std::string v;
      ok = value(v);
      if (ok && v != "utf-8" && v != "UTF-8" && v != "utf8") {
        r.error =
            "--encoding takes utf-8 (song files are otherwise Windows-1252), not \"" + v + "\"";
        ok = false;
      }
      o.utf8 = ok;
    } else if (name == "--from" || name == "--to") {
      std::string v;
      ok = value(v);
      int n = 0;
      if (ok && !ParseSection(v, n)) {
        r.error = name + " needs a section number from 0 to 255, not \"" + v + "\"";
        ok = false;
      }
      (name == "--from" ? o.fromSection : o.toSection) = n;
    } else if (name == "--mute" || name == "--solo") {
      std::string v;
      ok = value(v);
      if (ok && !ParseVoices(v, name == "--mute" ? o.mute : o.solo)) {
        r.error = name + " needs voice numbers from 0 to 63, such as 1,3,5-7, not \"" + v + "\"";
        ok = false;
      }
    } else if (name == "--loop") {
      ok = flag(o.loop);
    } else if (name == "--watch") {
      ok = flag(o.watch);
    } else if (name == "--tail") {
      std::string v;
      ok = value(v);
      if (ok && !ParseSeconds(v, o.tailSeconds)) {
        r.error = "--tail needs seconds from 0 to 600, not \"" + v + "\"";
        ok = false;
      }
      tailGiven = true;
    } else if (name == "--rate") {
      std::string v;
      ok = value(v);
      std::int32_t n = 0;
      if (ok && (!ParseCount(v, n) || n < 8000 || n > 96000 || !Resampler::Supports(64000, n))) {
        r.error =
            "--rate needs a sample rate such as 44100 or 48000 (8000 to 96000), not \"" + v + "\"";
        ok = false;
      }
      o.sampleRate = n;
      rateGiven = true;
    } else if (name == "--format") {
      ok = value(format);
    } else if (name == "--bits") {
      std::string v;
      ok = value(v);
      if (ok && v != "16" && v != "24" && v != "32") {
        r.error = "--bits takes 16, 24 or 32 (32-bit float), not \"" + v + "\"";
        ok = false;
      }
      if (ok) o.renderFile.bits = std::stoi(v);
      bitsGiven = true;
    } else if (name == "--gain") {
      std::string v;
      ok = value(v);
      if (ok && !ParseGain(v, o.gainDb)) {
        r.error = "--gain needs decibels from -60 to 60, such as -3 or 1.5, not \"" + v + "\"";
        ok = false;
      }
    } else if (name == "--normalize") {
      std::string v;
      ok = value(v);
      if (ok && v != "peak" && v != "off") {
        r.error = "--normalize takes peak or off, not \"" + v + "\"";
        ok = false;
      }
      o.normalize = v == "peak";
    } else if (name == "--export-format") {
      std::string v;
      ok = value(v);
      if (ok && v != "0" && v != "1") {
        r.error = "--export-format takes 0 or 1, not \"" + v + "\"";
        ok = false;
      }
      o.exportFormat = ok && v == "0" ? 0 : 1;
      exportGiven = true;
    } else if (name == "--ppq") {
      std::string v;
      ok = value(v);
      std::int32_t n = 0;
      if (ok && (!ParseCount(v, n) || n > 32767)) {
        r.error = "--ppq needs ticks a quarter note from 1 to 32767, not \"" + v + "\"";
        ok = false;
      }
      o.ppq = n;
      exportGiven = true;
    } else if (name == "--jobs") {
      std::string v;
      ok = value(v);
      std::int32_t n = 0;
      if (ok && (!ParseCount(v, n) || n < 1 || n > 256)) {
        r.error = "--jobs needs a number of threads from 1 to 256, not \"" + v + "\"";
        ok = false;
      }
      o.jobs = n;
      jobsGiven = true;
    } else if (name == "--soundfont") {
      ok = value(o.soundfont);
    } else if (name == "--port") {
      ok = value(o.port);
    } else if (name == "--log") {
      ok = value(o.log);
    } else {
      r.error = UnknownOption(name);
      ok = false;
    }
    if (!ok) return r;
  }
  if (o.mode == Mode::kHelp || o.mode == Mode::kVersion) return r;
  const bool controlled = o.mode == Mode::kPlay || o.mode == Mode::kExport ||
                          o.mode == Mode::kRender || o.mode == Mode::kRoll;
  if (!controlled && (o.fromSection || o.toSection || o.mute.any() || o.solo.any())) {
    r.error = "--from, --to, --mute and --solo go with live play, --export, --render and --roll";
    return r;
  }
  if (o.fromSection && o.toSection && *o.toSection < *o.fromSection) {
    r.error = "--to " + std::to_string(*o.toSection) + " comes before --from " +
              std::to_string(*o.fromSection);
    return r;
  }
  if (o.loop && o.mode != Mode::kPlay) {
    r.error = "--loop goes with live play only";
    return r;
  }
  if (o.watch && o.mode != Mode::kPlay) {
    r.error = "--watch goes with live play only, not with " + modeName;
    return r;
  }
  if (o.stopWait && o.mode != Mode::kStop) {
    r.error = "--wait goes with --stop only";
    return r;
  }
  // --check plays the whole song (within its bound): a check of its first ticks would pass
  // what fails after them.
  if (o.ticks && !controlled && o.mode != Mode::kTrace) {
    r.error = "--ticks goes with live play, --trace, --export, --render and --roll, not with " +
              modeName + (o.mode == Mode::kCheck ? " (it checks the whole song)" : "");
    return r;
  }
  if (o.werror && o.mode != Mode::kCheck) {
    r.error = "--werror goes with --check only";
    return r;
  }
  if (exportGiven && o.mode != Mode::kExport) {
    r.error = "--export-format and --ppq go with --export only";
    return r;
  }
  if ((tailGiven || rateGiven || jobsGiven) && o.mode != Mode::kRender) {
    r.error = std::string(tailGiven   ? "--tail"
                          : rateGiven ? "--rate"
                                      : "--jobs") +
              " goes with --render only";
    return r;
  }
  if ((outputGiven || o.tickMs || o.tempo) && o.mode != Mode::kImport) {
    r.error = "--output (-o), --tick-ms and --tempo go with --import only";
    return r;
  }
  if (!renderOnly.empty() && o.mode != Mode::kRender) {
    r.error = renderOnly + " goes with --render only";
    return r;
  }
  if (o.mode == Mode::kRender) {
    r.error = ResolveRenderFormat(o, format, bitsGiven, rateGiven);
    if (!r.error.empty()) return r;
  }
  if (songs.size() > 1) {
    r.error = "one song at a time, not " + std::to_string(songs.size());
    return r;
  }
  if (!songs.empty()) {
    if (songs[0].empty()) {
      r.error = "the song path is empty";
      return r;
    }
    o.song = songs[0];
  }
  if (o.watch && o.song == kStandardStream) {
    r.error = "--watch needs a song file to watch, not standard input (-)";
    return r;
  }
  return r;
}

std::string HelpText() {
  return R"(Usage: quavlo [OPTIONS] [SONG]

Plays a song file live. Without SONG it plays "quavlo.dat" in the working directory; a SONG
of - reads the song from standard input (in every mode but --watch), and its messages name
it <stdin>.

Modes:
  (none)              play live on the built-in synth, or on a MIDI port with --port
  --trace             print every message the song sends, one line each, at once:
                        T MS STATUS DATA1 DATA2   (T = pass of the play loop, MS = time)
                        T MS message TEXT          (a "!M" message box)
                        T MS end KIND [DETAIL]     (the last line)
  --stop              ask the running player to stop (writes the stop-signal file); with
                        no player running it writes nothing and exits with status 1
  --stop --wait [SECONDS]
                      the same, then wait until that player has ended (default 30 s;
                        exit status 0 when it ended, 1 when it still runs); a request the
                        player ended without taking is withdrawn, so the next one plays
  --list-ports        list the MIDI output ports
  --export FILE.mid   write the song as a Standard MIDI File: format 1, a tempo track (the
                        title, tempo changes, section markers, "!M" texts), then a track
                        for each channel the song uses, named after its instrument; one
                        MIDI tick for each tick of play, every message at its exact time;
                        - writes it to standard output (never to a terminal)
  --render FILE       render the song on the built-in synth to a stereo audio file: WAV,
                        FLAC, Ogg Vorbis or Opus by the extension (.wav .flac .ogg .oga
                        .opus) or --format; - writes it to standard output (never to a
                        terminal; WAV unless --format says otherwise)
  --roll FILE.svg     draw the song as a piano roll (SVG); - writes it to standard output
  --import FILE.mid   write a song of this language from a Standard MIDI File (format 0 or
                        1): to the file of --output, else beside FILE.mid with the suffix
                        .dat (never over a file that is there); it prints what it chose,
                        unless --quiet
  --check             play the song silently and report its failure, warnings and a summary
                        (exit status 0 when it would play without failure, 1 otherwise)
  -h, --help          list the options (this text)
  -V, --version       print the version

Options:
  --ticks N           end after N ticks, as if stopped (live play, --trace, --export,
                      --render, --roll; --check always checks the whole song)
  --soundfont FILE    General MIDI soundfont for the built-in synth
                      (default: $QUAVLO_SOUNDFONT, then Debian's soundfonts)
  --port NAME|NUMBER  send to a MIDI port instead of the built-in synth: the port of that
                      number or name, else the first whose name holds NAME; when none
                      matches, it fails before play and lists the ports (exit status 1)
  --log FILE          during live play, write every message as it goes out: its trace line
                      and the measured send time in microseconds since the start of play
                      (- writes it to standard output)
  -q, --quiet         no status line while playing, no progress bar of --render, no report
                      of --import's choices; warnings and errors still go to stderr
  --no-gui            no windows: the "!M" messages and the notice that the song needs a
                      newer player go to stderr (so they do without a display)
  --tail SECONDS      --render: time after the end of play for notes to fade (default 2)
  --rate HZ           --render: the sample rate (default 44100; Opus: 48000, and it takes
                        only 8000, 12000, 16000, 24000 and 48000)
  --format wav|flac|ogg|opus
                      --render: the file's format, whatever its extension
  --bits 16|24|32     --render: bits a sample of WAV and FLAC (default 16; 32 is float, WAV
                        only)
  --normalize peak|off
                      --render: peak sets the loudest sample to -1 dBFS (the default); off
                        keeps the synth's own level
  --gain DB           --render: decibels added to the level (default 0); a sample beyond
                        full scale is clipped to it, with a warning that counts them
  --export-format 0|1 --export: 0 puts everything in one track (default 1)
  --ppq N             --export: ticks a quarter note, 1 to 32767 (default: the song's most
                      common note length, halved while it is even and a quarter note
                      would last 0.7 s or more); the slowest tick times N must stay
                      within the 16,777,215 us a MIDI tempo holds
  --jobs N            --render: the synth's threads, 1 to 256 (default: the cores, at most 4)
  --werror            --check: a warning counts as a failure (exit status 1)
  -o, --output FILE   --import: the song file to write; "-" writes to standard output
  --tick-ms MS        --import: the tick (3 to 573 ms, one that a tempo gives; default:
                      the longest up to 40 ms on whose grid the file's times lie)
  --tempo N           --import: the tempo value (1 to 255; the tick is 573 / N ms)
  --encoding utf-8    read the song file as UTF-8 (it is Windows-1252 otherwise, unless it
                      starts with the UTF-8 mark); its text is turned into Windows-1252

Playback controls (live play, --export, --render, --roll):
  --from SECTION      start at this section (numbered from 0); the ones before it run
                      silently, so voices, tempo and channel settings are as they would be
  --to SECTION        end after this section
  --mute VOICES       these voices run but send nothing (voice numbers from 0: 1,3,5-7)
  --solo VOICES       only these voices are heard
  --loop              live play: start again when the song ends, until stopped
  --watch             live play: each time the song file is saved, load and check it again;
                        a version that passes plays on from the section of its first
                        change, one that fails is reported while the last good one plays
  --                  end of options

Download address shown when a song needs a newer player: $QUAVLO_DOWNLOAD_URL unless it
  is empty or unset, else the address built in (CMake cache variable QUAVLO_DOWNLOAD_URL):
  )" + std::string(BuiltInDownloadAddress()) +
         R"(

Stop signal: another program stops a running player by writing the byte 1 at the start of
  )" + std::string(StopFileHelp()) +
         R"(.

Exit status:
  0  the song played to its end, was stopped, or set the tempo to 0
     (--stop: the request is written; with --wait, the player has ended)
  1  the song failed to load or play (the error names file, line and column, section,
     voice and offset, as a compiler does),
     or a file could not be read or written, or --port matches no port
     (--stop: no player is running; with --wait, the player still runs when the time is up)
  2  the command line is wrong
  3  another player is already playing
  4  the song needs a newer player (once its notice window is closed; without a window,
     with --no-gui or no display, the notice and the download address go to stderr)
  130, 143, 129  ended by SIGINT, SIGTERM or SIGHUP (all notes switched off first)
)";
}

}  // namespace quavlo
