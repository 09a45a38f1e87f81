// SPDX-License-Identifier: MIT
// The program's modes and options, one row each: the parser, the "goes with" checks, --help,
// the did-you-mean list, the manual page and the shell completions are all read off them.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace quavlo {

// A set of modes, one bit each.
using Modes = std::uint32_t;
constexpr Modes ModeBit(Mode m) {
  return Modes{1} << static_cast<unsigned>(m);
}

struct ModeRow {
  Mode mode;
  const char* name;  // in messages: "live play", or the option that chooses the mode
  const char* help;  // its --help line, for the one mode that no option chooses
};

// The modes in the order of Mode, which is also the order in which messages list them.
std::span<const ModeRow> ModeRows();

// Options that go with some modes only, refused in the others with one message:
// "NAMES go(es) with MODES[ only][, not with MODE][NOTE]". The checks run in the order of
// GoesWithRows(), so that a command line with several such faults is told the same one.
struct GoesWithRule {
  Modes modes = 0;
  bool namesAll = false;   // the message names every option of the rule, else the first one given
  bool namesMode = false;  // it ends ", not with" the option that chose the mode
  std::optional<Mode> noteMode = {};  // in this mode the message ends with the note
  const char* note = "";
};

enum class GoesWith {
  kAny,  // every mode: no rule
  kPlayControls,
  kLoop,
  kWatch,
  kWait,
  kTicks,
  kWerror,
  kExport,
  kTail,
  kRate,
  kJobs,
  kImport,
  kRender,
};

// The rules, indexed by GoesWith (kAny's row is empty).
std::span<const GoesWithRule> GoesWithRows();

// What the options keep their values in while a command line is read.
struct ParseState {
  Options& options;
  std::vector<std::string>& songs;  // the songs named, in order
  std::string format;               // --format NAME, resolved once the mode is known
};

enum class Value { kNone, kRequired, kOptional };

// What a value is: the parser reads it by its kind and range, then the row keeps it.
enum class Kind {
  kText,          // any text but the empty one
  kWhole,         // a whole number from `least` to `most`
  kReal,          // a number from `least` to `most`: "1.5"
  kSignedReal,    // the same, with an optional "+": "+3"
  kChoice,        // one of the words of `choices`
  kVoiceNumbers,  // voice numbers 0..63, separated by commas, "a-b" for a to b: "1,3,5-7"
};

// A value as read.
struct Reading {
  std::string text;
  double number = 0;       // kWhole, kReal, kSignedReal, and a kChoice that is a number
  std::bitset<64> voices;  // kVoiceNumbers
  int Whole() const { return static_cast<int>(number); }
};
enum class HelpSection { kModes, kOptions, kControls };

struct OptionRow {
  const char* name;                 // the long name, "--ticks"
  char shortName = 0;               // 'q' for -q, or 0
  Value value = Value::kNone;       // whether it takes a value
  const char* valueName = nullptr;  // in --help and the completions: "N", "FILE.mid"
  std::optional<Mode> mode = {};    // the mode it chooses
  GoesWith goesWith = GoesWith::kAny;
  const char* defaultValue = nullptr;  // set before the command line is read; for an optional
                                       // value, also the value when it is left out
  // How a value is read: its kind and range, a further check where those do not say all,
  // and what a wrong one is told (the option's name, then `problem`, then ', not "VALUE"');
  // then `keep` keeps what is read (nullptr: a mode's option that only chooses it).
  Kind kind = Kind::kText;
  double least = 0;
  double most = 0;
  bool (*accepts)(const Reading&) = nullptr;
  void (*keep)(ParseState&, const Reading&) = nullptr;
  const char* problem = nullptr;
  // --help: its section; the option it is written after ("--stop --wait"), which it goes
  // with; its description, lines at column 22 separated by "\n" (spaces at a line's start
  // indent it further).
  HelpSection section = HelpSection::kOptions;
  const char* after = nullptr;
  const char* help = "";
  // The shell completions: one short line, the values to offer (space-separated: the words
  // of a kChoice; for another kind, values that the shells offer) and the suffixes of the
  // files to offer (space-separated; "*": any file).
  const char* summary = "";
  const char* choices = nullptr;
  const char* files = nullptr;
};

// The end of the options; every argument after it is the song.
inline constexpr const char* kEndOfOptions = "--";

// Every option in the order of --help, the end of the options last.
std::span<const OptionRow> OptionRows();

// The row of a long option ("--ticks") or of a short one ("-q"); nullptr for none.
const OptionRow* FindOption(const std::string& name);

// Reads `text` as the value of `row` and keeps it; false when it is wrong.
bool SetOption(const OptionRow& row, ParseState& state, const std::string& text);

// The row's term in --help: "-q, --quiet", "--ticks N", "--stop --wait [SECONDS]".
std::string HelpTerm(const OptionRow& row);

}  // namespace quavlo
