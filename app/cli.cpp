/*
 * Turns the command line into Options or one error message, and holds the help text.
 * ParseCommandLine walks the arguments once from left to right; small lambdas that share the
 * current argument, its inline value and the result handle values, flags and modes, and the first
 * failure ends the walk with r.error set. Songs are collected on the way and counted only after
 * the last argument, so options may stand before or after the song. After an error the options
 * read so far stay in the result, so look at error before using them.
 */
#include "app/cli.h"

#include <charconv>

namespace quavlo {

namespace {
// from_chars takes no leading blank or plus sign and reports overflow, and p == end refuses
// trailing characters: "12" gives 12, while "12x", " 12", "+12", "0" and "2147483648" all fail.
// After a failure out may still hold a number, as with "12x", so go by the return value.
bool ParseCount(const std::string& text, std::int32_t& out) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && p == end && out >= 1;
}
}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
  ParseResult r;
  Options& o = r.options;
  std::vector<std::string> songs;
  std::string modeName;  // the option that chose the mode
  bool optionsEnd = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty argument and a lone "-" count as songs, and so does everything after "--", which is
    // how a path that starts with a dash gets through.
    if (optionsEnd || a.size() < 2 || a[0] != '-') {
      songs.push_back(a);
      continue;
    }
    if (a[1] != '-') {
      r.error = "unknown option " + a;
      return r;
    }
    if (a == "--") {
      optionsEnd = true;
      continue;
    }
    std::string name = a;
    std::optional<std::string> inlineValue;
    // Only the first "=" splits, so a value may hold more of them: "--log=a=b" gives the name
    // "--log" and the value "a=b".
    if (auto eq = a.find('='); eq != std::string::npos) {
      name = a.substr(0, eq);
      inlineValue = a.substr(eq + 1);
    }
    // Takes the inline value if there is one, otherwise the next argument, stepping i past it so
    // that the loop does not read it again as a song. A next argument that starts with "--" is not
    // taken: "--log --quiet" is an error, and such a value has to be written "--log=--quiet". An
    // empty value is refused in both forms.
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
      // Even an empty inline value counts: "--quiet=" is an error.
      if (inlineValue) {
        r.error = "option " + name + " takes no value";
        return false;
      }
      into = true;
      return true;
    };
    // One mode a run; --help and --version win over the others.
    auto mode = [&](Mode m) -> bool {
      // set is thrown away; flag() is called for its refusal of an inline value, as in
      // "--trace=x".
      bool set = false;
      if (!flag(set)) return false;
      if (m == Mode::kHelp || m == Mode::kVersion || o.mode == Mode::kHelp ||
          o.mode == Mode::kVersion) {
        if (o.mode != Mode::kHelp) o.mode = m;
        return true;
      }
      // kPlay counts as no mode chosen yet. Repeating a mode is fine, but "--trace --stop" fails
      // with both names in the message.
      if (o.mode != Mode::kPlay && o.mode != m) {
        r.error = modeName + " and " + name + " cannot go together";
        return false;
      }
      o.mode = m;
      modeName = name;
      return true;
    };
    bool ok = true;
    if (name == "--help") {
      ok = mode(Mode::kHelp);
    } else if (name == "--version") {
      ok = mode(Mode::kVersion);
    } else if (name == "--trace") {
      ok = mode(Mode::kTrace);
    } else if (name == "--stop") {
      ok = mode(Mode::kStop);
    } else if (name == "--list-ports") {
      ok = mode(Mode::kListPorts);
    } else if (name == "--quiet") {
      ok = flag(o.quiet);
    } else if (name == "--ticks") {
      std::string v;
      ok = value(v);
      std::int32_t n = 0;
      if (ok && !ParseCount(v, n)) {
        r.error = "--ticks needs a whole number from 1 to 2147483647, not \"" + v + "\"";
        ok = false;
      }
      // After a refusal n may be out of range, but ok is false then and the function returns with
      // the error set.
      o.ticks = n;
    } else if (name == "--soundfont") {
      ok = value(o.soundfont);
    } else if (name == "--port") {
      ok = value(o.port);
    } else if (name == "--log") {
      ok = value(o.log);
    } else {
      r.error = "unknown option " + name;
      ok = false;
    }
    if (!ok) return r;
  }
  // Help and version need no song, so surplus or empty song arguments are not reported with them.
  if (o.mode == Mode::kHelp || o.mode == Mode::kVersion) return r;
  if (songs.size() > 1) {
    r.error = "one song at a time, not " + std::to_string(songs.size());
    return r;
  }
  // Without a song argument o.song keeps the value it has in a fresh Options.
  if (!songs.empty()) {
    if (songs[0].empty()) {
      r.error = "the song path is empty";
      return r;
    }
    o.song = songs[0];
  }
  return r;
}

// The raw string keeps its line breaks and columns as typed. Option names are repeated here by
// hand, so a change in ParseCommandLine needs one here too.
std::string HelpText() {
  return R"(Usage: quavlo [OPTIONS] [SONG]

Plays a song file live. Without SONG it plays "quavlo.dat" in the working directory.

Modes:
  (none)              play live on the built-in synth, or on a MIDI port with --port
  --trace             print every message the song sends, one line each, at once:
                        T MS STATUS DATA1 DATA2   (T = pass of the play loop, MS = time)
                        T MS message TEXT          (a "!M" message box)
                        T MS end KIND [DETAIL]     (the last line)
  --stop              ask a running player to stop (writes the stop-signal file)
  --list-ports        list the MIDI output ports
  --help, --version

Options:
  --ticks N           end after N ticks, as if stopped (trace and live play)
  --soundfont FILE    General MIDI soundfont for the built-in synth
                      (default: $QUAVLO_SOUNDFONT, then Debian's soundfonts)
  --port NAME|NUMBER  send to a MIDI port instead of the built-in synth
  --log FILE          during live play, write every message as it goes out: its trace line
                      and the measured send time in microseconds since the start of play
  --quiet             no status line while playing
  --                  end of options

Stop signal: another program stops a running player by writing the byte 1 at the start of
  $XDG_RUNTIME_DIR/qvstop.dat, or /tmp/qvstop-UID.dat without XDG_RUNTIME_DIR.

Exit status:
  0  the song played to its end, was stopped, or set the tempo to 0
  1  the song failed to load or play (the error names file, section, voice and offset),
     or a file could not be read or written
  2  the command line is wrong
  3  another player is already playing
  4  the song needs a newer player
  130, 143, 129  ended by SIGINT, SIGTERM or SIGHUP (all notes switched off first)
)";
}

}  // namespace quavlo
