// SPDX-License-Identifier: MIT
// The command line: reading it off the option table, --help, and the did-you-mean hint.
#include "cli/cli.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "cli/option_table.h"
#include "platform/notice_window.h"
#include "platform/platform.h"
#include "play/text_escape.h"

namespace quavlo {

namespace {
// The render's format: --format, else the output's extension ("-", standard output: WAV);
// then whether it takes the bits and the rate. "" when all is well, else the usage error.
std::string ResolveRenderFormat(Options& o, const std::string& format, bool bitsGiven,
                                bool rateGiven) {
  constexpr const char* kNames = "wav, flac, ogg or opus";
  // A typed --format wins over the extension. When neither is there to read (output "-" and no
  // --format), renderFile.format keeps the value it came in with.
  if (!format.empty()) {
    const std::optional<AudioFormat> f = AudioFormatNamed(format);
    if (!f) return "--format takes " + std::string(kNames) + ", not \"" + format + "\"";
    o.renderFile.format = *f;
  } else if (o.output != "-") {
    const std::optional<AudioFormat> f = AudioFormatOfPath(o.output);
    if (!f) {
      // Only picks the wording of the error. A dot counts as an extension only after the last
      // slash of either kind: "out.d/mix" has its dot at 3 and its slash at 5, so it has no
      // extension, while "mix.xyz" is told that ".xyz" names no format.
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
  // The bits field holds a value whether or not the user typed one, so this asks bitsGiven; a
  // default must not make every Ogg or Opus render fail.
  if (bitsGiven && (f == AudioFormat::kOgg || f == AudioFormat::kOpus)) {
    return "--bits goes with WAV and FLAC, not " + title + " (it encodes the float samples)";
  }
  if (f == AudioFormat::kFlac && o.renderFile.bits == 32) {
    return "--bits 32 (float) goes with WAV only: FLAC takes 16 or 24";
  }
  if (f == AudioFormat::kOpus) {
    // This has to come before the rate check: Options starts at 44100, which Opus does not take,
    // so an Opus render without --rate would otherwise be refused. A typed --rate 44100 still is.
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
  // d[i][j] is the distance between the first i letters of a and the first j of b. The extra row
  // and column stand for the empty prefix, i or j edits away from the other word.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // The swap looks back two letters in both words, hence i > 1 and j > 1. For "--lopo" against
      // "--loop", at i = j = 6 the last two letters are crossed, so the result is d[4][4] + 1 = 1,
      // where two replacements would make 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The long options, in the order of --help.
std::vector<std::string> OptionNames() {
  std::vector<std::string> names;
  for (const OptionRow& row : OptionRows()) {
    // The end-of-options marker has a row in the table too, but must not be offered as a
    // correction.
    if (std::string_view(row.name) != kEndOfOptions) names.push_back(row.name);
  }
  return names;
}

std::string UnknownOption(const std::string& given) {
  // A long option written with one dash (-trace) is taken for the long one it names.
  const std::string asLong = given.compare(0, 2, "--") == 0 ? given : "-" + given;
  const std::vector<std::string> names = OptionNames();
  // The exact match is looked up here because DidYouMean passes over a candidate equal to its
  // word: "-trace" becomes "--trace", which is a name already and would get no hint from it.
  const std::string nearest = std::find(names.begin(), names.end(), asLong) != names.end()
                                  ? asLong
                                  : DidYouMean(asLong, names);
  return "unknown option " + given + (nearest.empty() ? "" : " (did you mean " + nearest + "?)");
}
}  // namespace

// Prefixes are tried first, then edit distance. Neither pass returns a candidate equal to `given`,
// so a caller that may hold an exact match has to look for it beforehand.
std::string DidYouMean(const std::string& given, const std::vector<std::string>& candidates) {
  // A word that begins one candidate only names it; so does one that begins several when the
  // shortest of them begins all the others (--exp: --export, not --export-format).
  std::vector<const std::string*> prefixed;
  for (const std::string& c : candidates) {
    // Three characters at least, since a bare "--" begins every long option and would tell
    // nothing.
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
    // When the prefixed candidates part ways, as --export and --encoding do for "--e", the search
    // goes on with the edit distance rather than giving up.
    if (beginsAll) return *shortest;
  }
  // Else the nearest within a third of its length (at least one edit, at most three), and
  // only when no other is as near.
  std::string best;
  std::size_t bestDistance = 0;
  bool tie = false;
  for (const std::string& c : candidates) {
    const std::size_t d = EditDistance(given, c);
    // The limit follows the candidate's length, not that of `given`: 4 letters allow 1 edit, 7
    // allow 2, and 12 or more allow 3. The clamp keeps it at 1 for words under 3 letters.
    const std::size_t most = std::clamp<std::size_t>(c.size() / 3, 1, 3);
    if (d == 0 || d > most) continue;
    // A strictly nearer candidate also clears a tie among farther ones. The same word listed twice
    // is no tie. bestDistance means nothing while best is empty, so that is tested first.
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

namespace {
// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " and " : ", ";
    out += words[i];
  }
  return out;
}

// The first rule of GoesWithRows() that an option given breaks in `mode`, worded; "" when
// none is broken.
std::string GoesWithFault(const std::vector<const OptionRow*>& given, Mode mode,
                          const std::string& modeName) {
  const std::span<const GoesWithRule> rules = GoesWithRows();
  // The number of a rule is the value of its GoesWith enumerator, so the rows of GoesWithRows()
  // must stand in the order of that enum. Rules are tried in that order, and the first one broken
  // is reported, whatever the order of the options on the command line.
  for (std::size_t r = 0; r < rules.size(); ++r) {
    const GoesWithRule& rule = rules[r];
    const auto ofRule = [r](const OptionRow* row) {
      return static_cast<std::size_t>(row->goesWith) == r;
    };
    if (static_cast<GoesWith>(r) == GoesWith::kAny || (rule.modes & ModeBit(mode)) != 0) {
      continue;
    }
    const auto first = std::find_if(given.begin(), given.end(), ofRule);
    if (first == given.end()) continue;
    std::vector<std::string> names;
    // A rule either names all the options that share it, short forms included, or just the one of
    // them that was given first.
    if (rule.namesAll) {
      for (const OptionRow& row : OptionRows()) {
        if (!ofRule(&row)) continue;
        names.push_back(row.name);
        if (row.shortName != 0) names.back() += std::string(" (-") + row.shortName + ")";
      }
    } else {
      names.push_back((*first)->name);
    }
    std::vector<std::string> modes;
    for (const ModeRow& m : ModeRows()) {
      if ((rule.modes & ModeBit(m.mode)) != 0) modes.push_back(m.name);
    }
    // The verb follows the number of options, and "only" is added for a single mode: "A goes with
    // X only", but "A and B go with X and Y".
    std::string fault = Listed(names) + (names.size() > 1 ? " go with " : " goes with ") +
                        Listed(modes) + (modes.size() == 1 ? " only" : "");
    if (rule.namesMode) fault += ", not with " + modeName;
    if (rule.noteMode == mode) fault += rule.note;
    return fault;
  }
  return {};
}
}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
  ParseResult r;
  Options& o = r.options;
  std::vector<std::string> songs;
  ParseState state{o, songs, {}};
  for (const OptionRow& row : OptionRows()) {
    // Defaults pass through the same SetOption as typed values, before any argument, so that a
    // typed one replaces them. The default of an optional value is left out: it applies only once
    // its option is given, and setting it here would look as if it had been.
    if (row.defaultValue != nullptr && row.value == Value::kRequired) {
      SetOption(row, state, row.defaultValue);
    }
  }
  std::vector<const OptionRow*> given;  // each option given, in the order first given
  std::string modeName;                 // the option that chose the mode
  // One mode a run; --help wins over all the others, --version over the rest.
  auto choose = [&](Mode m, const std::string& name) -> bool {
    // Once help or version is chosen, later modes are accepted without a conflict. Reading goes
    // left to right, though: two clashing modes ahead of --help end in the error before it is
    // seen.
    if (o.mode == Mode::kHelp || (o.mode == Mode::kVersion && m != Mode::kHelp)) return true;
    if (m == Mode::kHelp || m == Mode::kVersion) {
      o.mode = m;
      return true;
    }
    // kPlay doubles as "no mode chosen yet", so any mode may replace it, and repeating the same
    // mode is no conflict.
    if (o.mode != Mode::kPlay && o.mode != m) {
      r.error = modeName + " and " + name + " cannot go together";
      return false;
    }
    o.mode = m;
    modeName = name;
    return true;
  };
  bool optionsEnd = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is shorter than two characters and so counts as a song, standard input. An empty
    // argument lands here too and is refused further down.
    if (optionsEnd || a.size() < 2 || a[0] != '-') {
      songs.push_back(a);
      continue;
    }
    if (a == kEndOfOptions) {
      optionsEnd = true;
      continue;
    }
    // --name=VALUE; a short form stands alone (no bundling: -qV is no option).
    std::string name = a;
    std::optional<std::string> inlineValue;
    // Only the first "=" splits, so --log=a=b has the value "a=b". With one dash nothing is split:
    // -o=x is looked up whole.
    if (auto eq = a.find('='); eq != std::string::npos && a[1] == '-') {
      name = a.substr(0, eq);
      inlineValue = a.substr(eq + 1);
    }
    const OptionRow* row = FindOption(name);
    if (row == nullptr) {
      r.error = UnknownOption(name);
      return r;
    }
    // From here on messages use the long name from the table, even when the short form was typed.
    name = row->name;
    // Rows are compared by address, which works because FindOption hands out the table's own rows.
    // A repeated option is listed once, yet its value is set again, the later one last.
    if (std::find(given.begin(), given.end(), row) == given.end()) given.push_back(row);
    if (row->value == Value::kNone && inlineValue) {
      r.error = "option " + name + " takes no value";
      return r;
    }
    if (row->mode && !choose(*row->mode, name)) return r;
    // A value is the next argument unless that is a long option; an optional one left out
    // is its default.
    std::string value;
    if (row->value != Value::kNone) {
      if (inlineValue) {
        // An inline value may be empty. A required one is then refused below; an optional one
        // reaches SetOption empty, not as its default.
        value = *inlineValue;
      } else if (i + 1 < args.size() && args[i + 1].compare(0, 2, "--") != 0) {
        // Only a leading "--" stops an argument from being a value, so --gain -3 works. Moving i
        // on keeps the value from being read again as a song or an option.
        value = args[++i];
      } else if (row->value == Value::kOptional) {
        value = row->defaultValue;
      }
      if (row->value == Value::kRequired && value.empty()) {
        r.error = "option " + name + " needs a value";
        return r;
      }
    }
    if (!SetOption(*row, state, value)) {
      r.error = name + " " + row->problem + ", not \"" + value + "\"";
      return r;
    }
  }
  // The checks between options are skipped for help and version, but an argument that could not be
  // read has already returned its error, even after --help.
  if (o.mode == Mode::kHelp || o.mode == Mode::kVersion) return r;
  // This waits until all arguments are read, because the mode's option may come after the options
  // that depend on it.
  r.error = GoesWithFault(given, o.mode, modeName);
  if (!r.error.empty()) return r;
  // Equal sections are accepted; only a --to below --from is an error.
  if (o.fromSection && o.toSection && *o.toSection < *o.fromSection) {
    r.error = "--to " + std::to_string(*o.toSection) + " comes before --from " +
              std::to_string(*o.fromSection);
    return r;
  }
  if (o.mode == Mode::kRender) {
    // The defaults are already in the options, so only the list of given rows can tell a typed
    // --bits or --rate from an untouched one.
    const auto was = [&](std::string_view option) {
      return std::any_of(given.begin(), given.end(),
                         [&](const OptionRow* row) { return row->name == option; });
    };
    r.error = ResolveRenderFormat(o, state.format, was("--bits"), was("--rate"));
    if (!r.error.empty()) return r;
  }
  if (songs.size() > 1) {
    r.error = "one song at a time, not " + std::to_string(songs.size());
    return r;
  }
  if (!songs.empty()) {
    // An empty path is refused instead of falling back to the default song, which is kept only
    // when no song argument was given.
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

namespace {
// One entry of --help: the term at column 2, its description at column 22 (on a line of
// its own after a long term).
std::string HelpEntry(const std::string& term, std::string_view description) {
  constexpr std::size_t kColumn = 22;
  std::string out = "  " + term;
  // Two spaces at least must part the term from its description: with the indent of 2, a term of
  // up to 18 characters shares the line (2 + 18 + 2 = 22), and one of 19 does not.
  if (out.size() + 2 <= kColumn) {
    out.append(kColumn - out.size(), ' ');
  } else {
    out += "\n" + std::string(kColumn, ' ');
  }
  // Each line after the first is indented to the column. A description should not end in a
  // newline, as that would add a line of spaces only; an empty one still ends its entry's line.
  for (std::size_t at = 0;;) {
    const std::size_t end = std::min(description.find('\n', at), description.size());
    out.append(description.substr(at, end - at));
    out += '\n';
    if (end == description.size()) break;
    out.append(kColumn, ' ');
    at = end + 1;
  }
  return out;
}

std::string HelpOf(HelpSection section) {
  std::string out;
  if (section == HelpSection::kModes) {
    for (const ModeRow& m : ModeRows()) {
      // Mode rows with a help text are listed as "(none)", ahead of the options of the section;
      // the rest are passed over here.
      if (m.help != nullptr) out += HelpEntry("(none)", m.help);
    }
  }
  for (const OptionRow& row : OptionRows()) {
    if (row.section == section) out += HelpEntry(HelpTerm(row), row.help);
  }
  return out;
}
}  // namespace

std::string HelpText() {
  // Each HelpOf block ends in a newline of its own, so the line break that opens the next raw
  // string makes the blank line between sections.
  return R"(Usage: quavlo [OPTIONS] [SONG]

Plays a song file live. Without SONG it plays "quavlo.dat" in the working directory; a SONG
of - reads the song from standard input (in every mode but --watch), and its messages name
it <stdin>.

Modes:
)" + HelpOf(HelpSection::kModes) +
         R"(
Options:
)" + HelpOf(HelpSection::kOptions) +
         R"(
Playback controls (live play, --export, --render, --roll):
)" + HelpOf(HelpSection::kControls) +
         R"(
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
