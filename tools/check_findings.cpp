// SPDX-License-Identifier: MIT
// The findings of --check, worded.
#include "tools/check_findings.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <string_view>

#include "play/play_loop.h"
#include "sequencer/commands.h"
#include "song/macros.h"
#include "tools/tempo_table.h"

namespace quavlo {

namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

bool IsNoteLetter(char c) {
  return c >= 'A' && c <= 'H';
}

int HexDigitValue(char c) {
  return c <= '9' ? c - '0' : c - 'A' + 10;
}

std::string Printable(std::string_view text);

std::string Quoted(std::string_view text) {
  // Appended, not "\"" + ...: GCC 12 at -O3 warns of an overlap in the inlined insert
  // (-Wrestrict), which a build with warnings as errors stops at.
  std::string quoted(1, '"');
  quoted += Printable(text);
  quoted += '"';
  return quoted;
}

// Commands whose two-digit value means little above 127: lengths, gate, counts of lengths,
// velocity, program, pan and controller values (limited or replaced above 127).
bool SmallValueCommand(char c) {
  return std::string_view("LX,?$%=^&").find(c) != std::string_view::npos;
}

// A command that makes the voice wait, or leaves a passage by a jump, a return or the end of
// play: between a label and a call back to it, one of them keeps the voice from looping
// without waiting.
bool Leaves(char c) {
  return IsNoteLetter(c) || std::string_view("\\/.,?R*~Y").find(c) != std::string_view::npos;
}

// One command as the sequencer reads it.
struct Token {
  std::size_t at;
  char cmd;
  int value;        // the operand's value; -1 when it takes none
  bool terminator;  // a "*" that closes a "!M" message
};

// What the findings of one voice need to know of the rest of its text, and of the song.
struct VoiceSummary {
  std::size_t firstStart[2] = {Text::npos, Text::npos};  // "K", "`"
  std::size_t lastStart[2] = {Text::npos, Text::npos};
  std::size_t firstEnd[2] = {Text::npos, Text::npos};  // "*", "~"
  std::size_t lastEnd[2] = {Text::npos, Text::npos};
  std::size_t lastCall = Text::npos;
  std::bitset<256> labels;  // set by a "Q" of this text
};

// The voice's text from an offset, without its padding, at most 12 characters.
std::string Shown(const Text& t, std::size_t from) {
  std::string_view rest = std::string_view(t).substr(std::min(from, t.size()));
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  return std::string(rest.substr(0, 12));
}

// Where the findings of one voice go, up to the list's bound; the ones past it are counted
// (Take says whether to build the message at all).
class Sink {
 public:
  Sink(FindingList& out, std::vector<Finding>& voice, std::size_t max, int section, int voiceNo)
      : out_(out), voice_(voice), max_(max), section_(section), voiceNo_(voiceNo) {}
  bool Take() {
    if (out_.findings.size() + voice_.size() < max_) return true;
    ++out_.more;
    return false;
  }
  void Add(std::size_t at, std::string message) {
    voice_.push_back({Place{section_, voiceNo_, static_cast<int>(at)}, std::move(message)});
  }

 private:
  FindingList& out_;
  std::vector<Finding>& voice_;
  std::size_t max_;
  int section_;
  int voiceNo_;
};

// A byte as a message shows it: printable ASCII as it is, any other as \xNN.
std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

// Decodes the window after the command at pos as the sequencer does and reports (when add is
// set) what in it is most likely not meant. Returns the operand's value.
int ReadOperand(const Text& t, std::size_t pos, int width, Sink* add) {
  const std::size_t end = std::min(t.size(), pos + 1 + static_cast<std::size_t>(width));
  int value = 0;
  bool digits = true;
  const std::string cmd(1, t[pos]);
  for (std::size_t i = pos + 1; i < end; ++i) {
    const char c = t[i];
    if (IsBlank(c)) continue;
    if (digits && IsHexDigit(c)) {
      value = value * 16 + HexDigitValue(c);
      continue;
    }
    if (!digits) continue;
    digits = false;
    if (!add || !add->Take()) break;
    const std::string written = t.substr(pos, end - pos);
    const std::string rest = t.substr(i, end - i);
    std::string text = Quoted(std::string(1, c)) + " in " + Quoted(written) +
                       " is not a hex digit: the operand of " + Quoted(cmd) + " reads as " +
                       HexPad(value, width) + " and takes in " + Quoted(rest);
    const Command* taken = FindCommandRow(static_cast<unsigned char>(c));
    if (IsNoteLetter(c) || (taken && taken->operand == Operand::kNone)) {
      text += ", which is not read as " + std::string(IsNoteLetter(c) ? "a note" : "a command") +
              "; did you mean " + Quoted(cmd + HexPad(value, width) + " " + rest) + "?";
    } else {
      text += "; did you mean " + std::to_string(width) + " hex digit" + (width == 1 ? "" : "s") +
              " (0-9, A-F) after " + Quoted(cmd) + "?";
    }
    add->Add(i, std::move(text));
  }
  // "L8C": a digit, then a note letter that is read as the second digit.
  if (add && width == 2 && digits && end == pos + 3 && SmallValueCommand(t[pos]) &&
      t[pos + 1] >= '1' && t[pos + 1] <= '9' && t[pos + 2] >= 'A' && t[pos + 2] <= 'F' &&
      value > 127 && add->Take()) {
    add->Add(pos + 2, Quoted(t.substr(pos, 3)) + " reads the operand " + t.substr(pos + 1, 2) +
                          " (" + std::to_string(value) +
                          "): " + Quoted(std::string(1, t[pos + 2])) +
                          " is its second digit, not a note; did you mean " +
                          Quoted(cmd + "0" + t[pos + 1] + " " + t[pos + 2]) + "?");
  }
  return value;
}

// Reads the voice's text command by command, as the sequencer reads it from its start, and
// calls onToken for each command and note; with add set, reports operand mistakes and a
// "!M" without its "*".
template <typename OnToken>
void ForEachToken(const Text& t, Sink* add, OnToken onToken) {
  // A voice that starts with "!S" is silent for the section: nothing else is read.
  if (t.size() >= 2 && t[0] == '!' && t[1] == 'S') return;
  std::size_t pos = 0;
  while (pos < t.size()) {
    const char c = t[pos];
    if (IsNoteLetter(c)) {
      onToken(Token{pos, c, -1, false});
      const bool named =
          pos + 1 < t.size() && std::string_view("#+-").find(t[pos + 1]) != std::string_view::npos;
      pos += named ? 2 : 1;
      continue;
    }
    const Command* row = FindCommandRow(static_cast<unsigned char>(c));
    if (!row && static_cast<unsigned char>(c) >= 0x80) {
      // A run of bytes outside ASCII, skipped as the sequencer skips them: one token.
      std::size_t end = pos;
      while (end < t.size() && static_cast<unsigned char>(t[end]) >= 0x80) ++end;
      onToken(Token{pos, c, static_cast<int>(end - pos), false});
      pos = end;
      continue;
    }
    if (!row) {
      ++pos;
      continue;
    }
    if (row->operand == Operand::kBang) {
      if (pos + 1 < t.size() && t[pos + 1] == 'M') {
        const std::size_t star = t.find('*', pos + 2);
        if (star == Text::npos) {
          if (add && add->Take()) {
            add->Add(pos,
                     "\"!M\" has no closing \"*\" in the voice's text: the message runs to the end "
                     "of the voice, and play fails when it reads it; did you mean " +
                         Quoted("!M" + Shown(t, pos + 2) + "*") + "?");
          }
          return;
        }
        onToken(Token{star, '*', -1, true});
        pos = star + 1;
      } else {
        pos += 2;
      }
      continue;
    }
    const int width = OperandWidth(row->operand);
    const bool hex = row->operand != Operand::kSkip2 && width > 0;
    onToken(Token{pos, c, hex ? ReadOperand(t, pos, width, add) : -1, false});
    pos += 1 + static_cast<std::size_t>(width);
  }
}

// Labels and loop counts live on across sections, per voice.
struct SongSummary {
  std::array<std::bitset<256>, kVoices> labels;
  std::array<bool, kVoices> countA{};
  std::array<bool, kVoices> countB{};
  bool countAll = false;  // an "M": counts loop A of voices 0 to 15
  bool drums = false;     // an "@9" anywhere
  // The length and gate time of each voice, in the order of the text, section after section
  // (loops and calls aside): what a note was read with.
  std::array<int, kVoices> length;
  std::array<int, kVoices> gate{};
  SongSummary() { length.fill(12); }
};

VoiceSummary Summarize(const Text& t, int voice, SongSummary& song) {
  VoiceSummary s;
  const auto v = static_cast<std::size_t>(voice);
  ForEachToken(t, nullptr, [&](const Token& tk) {
    for (int kind = 0; kind < 2; ++kind) {
      if (tk.cmd == (kind == 0 ? 'K' : '`')) {
        if (s.firstStart[kind] == Text::npos) s.firstStart[kind] = tk.at;
        s.lastStart[kind] = tk.at;
      }
      if (tk.cmd == (kind == 0 ? '*' : '~')) {
        if (s.firstEnd[kind] == Text::npos) s.firstEnd[kind] = tk.at;
        s.lastEnd[kind] = tk.at;
      }
    }
    if (tk.cmd == 'W') s.lastCall = tk.at;
    if (tk.cmd == 'Q') s.labels.set(static_cast<std::size_t>(tk.value));
    if (tk.cmd == 'J') song.countA[v] = true;
    if (tk.cmd == 'Z') song.countB[v] = true;
    if (tk.cmd == 'M') song.countAll = true;
    if (tk.cmd == '@' && tk.value == 9) song.drums = true;
  });
  song.labels[v] |= s.labels;
  return s;
}

std::string HexBytes(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    if (!out.empty()) out += ' ';
    out += HexPad(static_cast<unsigned char>(c), 2);
  }
  return out;
}

// Bytes outside ASCII in the voice's text: no command, so skipped.
std::string NonAsciiText(const Text& t, std::size_t at, std::size_t n) {
  const std::string bytes = t.substr(at, n);
  // Upper-casing leaves bytes outside ASCII as they are: a UTF-8 sequence is still one.
  bool utf8 = n >= 2;
  for (std::size_t i = 0; utf8 && i < n;) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    utf8 = len > 0 && i + len <= n;
    for (std::size_t k = 1; utf8 && k < len; ++k) {
      utf8 = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    }
    i += len;
  }
  std::string text = (n == 1 ? "the byte " : "the bytes ") + HexBytes(bytes) +
                     (utf8 ? " (\"" + bytes + "\" in UTF-8)" : std::string());
  text += n == 1 ? " is" : " are";
  text += " outside ASCII: no command, so the voice skips ";
  text += n == 1 ? "it" : "them";
  const bool afterNote = at > 0 && IsNoteLetter(t[at - 1]);
  const char* sign = bytes == "\xE2\x99\xAF" ? "#" : bytes == "\xE2\x99\xAD" ? "-" : nullptr;
  if (afterNote && sign) {
    const std::string note(1, t[at - 1]);
    text += ", and the " + Quoted(note) + " before them plays " + note + " natural; did you mean " +
            Quoted(note + sign) + "?";
  } else {
    text += "; did you mean the command in ASCII, or to leave " +
            std::string(n == 1 ? "it" : "them") + " out?";
  }
  return text;
}

// The finding of a "T" whose two digits read as a number of beats per minute and make a
// tick of 5 ms or less: "T96" is 150, a 4 ms tick.
void FindDecimalTempo(const Text& t, const Token& tk, Sink& add) {
  if (tk.at + 2 >= t.size()) return;
  const char a = t[tk.at + 1];
  const char b = t[tk.at + 2];
  if (a < '1' || a > '9' || b < '0' || b > '9') return;
  const std::int64_t tick = TickPeriodMs(tk.value);
  if (tick > 5 || !add.Take()) return;
  const int decimal = (a - '0') * 10 + (b - '0');
  const std::string written = t.substr(tk.at, 3);
  std::string text = Quoted(written) + " is the tempo " + t.substr(tk.at + 1, 2) +
                     " hex = " + std::to_string(tk.value) + ", a tick of " + std::to_string(tick) +
                     " ms: its operand is hex, not beats per minute";
  const TempoChoice c = TempoRowFor(decimal).straight;
  if (c.tempo > 0) {
    text += "; for " + std::to_string(decimal) + " beats per minute, did you mean " +
            Quoted("T" + HexPad(c.tempo, 2)) + " with a quarter note of " +
            Quoted("L" + HexPad(c.quarter, 2)) + " (" + std::to_string(c.quarter) + " ticks, " +
            BpmText(c.tempo, c.quarter) + " per minute)?";
  }
  add.Add(tk.at, std::move(text));
}

// "@10": "@" takes one digit, so the channel is 1 and the "0" is skipped.
void FindChannelDigits(const Text& t, const Token& tk, const SongSummary& song, Sink& add) {
  const std::size_t next = tk.at + 2;
  if (next < t.size() && t[next] >= '0' && t[next] <= '9' && IsHexDigit(t[tk.at + 1])) {
    if (!add.Take()) return;
    const std::string written = t.substr(tk.at, 3);
    std::string text = Quoted(written) + " sets channel " + std::to_string(tk.value) +
                       " and skips the " + Quoted(std::string(1, t[next])) +
                       ": \"@\" takes one hex digit, channels 0 to F";
    const int decimal = t[tk.at + 1] >= '0' && t[tk.at + 1] <= '9'
                            ? (t[tk.at + 1] - '0') * 10 + (t[next] - '0')
                            : -1;
    if (decimal >= 10 && decimal <= 16) {
      text += "; did you mean ";
      if (decimal <= 15) {
        text += Quoted("@" + HexPad(decimal, 1)) + " (channel " + std::to_string(decimal) +
                " counted from 0, as the song counts) or ";
      }
      text += Quoted("@" + HexPad(decimal - 1, 1)) + " (channel " + std::to_string(decimal) +
              " counted from 1" + (decimal == 10 ? ", the drums" : "") + ")?";
    } else {
      text += "; did you mean " + Quoted(t.substr(tk.at, 2) + " " + t.substr(next, 1)) + "?";
    }
    add.Add(tk.at, std::move(text));
    return;
  }
  // "@A" is channel 10 counted from 0: an instrument's, not the drums'.
  if (tk.value == 10 && !song.drums && add.Take()) {
    add.Add(tk.at, Quoted(t.substr(tk.at, 2)) +
                       " is channel 10 counted from 0, an instrument's channel: the drums are "
                       "channel 9 counted from 0 (the tenth), which no voice of the song "
                       "uses; did you mean \"@9\"?");
  }
}

// "O8" to "OF" give octave 7.
void FindHighOctave(const Text& t, const Token& tk, Sink& add) {
  if (tk.value <= 7 || !add.Take()) return;
  const std::string written = t.substr(tk.at, 2);
  const int c = 12 * (tk.value + 2);
  std::string text = Quoted(written) +
                     " sets octave 7: octaves are 0 to 7, and \"O\" gives 7 "
                     "for 8 to F, so the notes sound " +
                     std::to_string(tk.value - 7) + (tk.value == 8 ? " octave" : " octaves") +
                     " below octave " + std::to_string(tk.value);
  if (c <= 127) {
    text += "; did you mean \"O7 I8C\" (octave 7, transposed 12 semitones up; \"I80\" ends it)?";
  } else {
    text += " (whose C would be note " + std::to_string(c) +
            ", beyond MIDI's 0 to 127); did you mean \"O7\"?";
  }
  add.Add(tk.at, std::move(text));
}

// "G-7E": "-" right after a note is its flat, not a slide.
void FindFlatForSlide(const Text& t, const Token& tk, Sink& add) {
  const std::size_t minus = tk.at + 1;
  if (minus + 2 >= t.size() || t[minus] != '-') return;
  const char a = t[minus + 1];
  const char b = t[minus + 2];
  if (a < '6' || a > '9' || !IsHexDigit(b)) return;
  const int target = HexDigitValue(a) * 16 + HexDigitValue(b);
  if (target < 0x68 || target > 0x98 || !add.Take()) return;
  const std::string note(1, t[tk.at]);
  const std::string written = t.substr(tk.at, 4);
  const int semitones = target - 0x80;
  std::string rest = IsNoteLetter(b) ? ", and a note " + std::string(1, b)
                                     : ", and \"" + std::string(1, b) + "\", which is skipped";
  add.Add(minus, Quoted(written) + " reads as " + note + " flat (" + Quoted(note + "-") +
                     "), then " + Quoted(std::string(1, a)) + ", which is skipped" + rest +
                     ": a \"-\" right after a note letter is its flat; did you mean " +
                     Quoted(note + " -" + t.substr(minus + 1, 2)) + " (a slide of " +
                     (semitones > 0 ? "+" : "") + std::to_string(semitones) +
                     " semitones for the next note)?");
}

// The findings of one voice, in the order of their offsets.
void FindInVoice(const Text& t, int voice, const VoiceSummary& s, SongSummary& song, Sink& add) {
  const auto v = static_cast<std::size_t>(voice);
  const bool hasCount[2] = {song.countA[v] || (song.countAll && voice < 16), song.countB[v]};
  const char* const kStart[2] = {"K", "`"};
  const char* const kEnd[2] = {"*", "~"};
  const char* const kCount[2] = {"J", "Z"};
  const char* const kName[2] = {"A", "B"};
  std::size_t leaves = 0;      // commands so far that wait or leave the passage
  std::size_t shortWaits = 0;  // notes, rests and holds so far too short to wait
  std::array<std::size_t, 256> leavesAtLabel;
  leavesAtLabel.fill(Text::npos);
  std::array<std::size_t, 256> shortAtLabel{};
  auto before = [](std::size_t a, std::size_t b) { return a != Text::npos && a < b; };
  auto after = [](std::size_t a, std::size_t b) { return a != Text::npos && a > b; };
  int& length = song.length[v];
  int& gate = song.gate[v];
  // The last note, while nothing after it has waited: a hold right after it.
  std::size_t heldNote = Text::npos;
  int heldLength = 0;
  ForEachToken(t, &add, [&](const Token& tk) {
    if (static_cast<unsigned char>(tk.cmd) >= 0x80) {
      // A "þ" saved in UTF-8 has a warning of its own.
      bool thorns = tk.value % 2 == 0;
      for (std::size_t i = 0; thorns && i < static_cast<std::size_t>(tk.value); i += 2) {
        thorns = t.compare(tk.at + i, 2, "\xC3\xBE") == 0;
      }
      if (!thorns && add.Take())
        add.Add(tk.at, NonAsciiText(t, tk.at, static_cast<std::size_t>(tk.value)));
      return;
    }
    if (tk.cmd == 'T') FindDecimalTempo(t, tk, add);
    if (tk.cmd == '@') FindChannelDigits(t, tk, song, add);
    if (tk.cmd == 'O') FindHighOctave(t, tk, add);
    if (tk.cmd == 'L') length = tk.value;
    if (tk.cmd == 'X') gate = tk.value;
    if ((tk.cmd == '.' || tk.cmd == ',') && heldNote != Text::npos) {
      // With gate time 0 a note is switched off one tick into a hold that follows it (a note
      // of length 0 or 1 is not: its gate never counts down to the note-off).
      const int hold = tk.cmd == '.' ? length : tk.value * length;
      if (hold >= 1 && add.Take()) {
        const bool sharp = heldNote + 1 < t.size() &&
                           std::string_view("#+-").find(t[heldNote + 1]) != std::string_view::npos;
        const std::string note = t.substr(heldNote, sharp ? 2 : 1);
        const int whole = heldLength + hold;
        const std::string holdText = tk.cmd == '.' ? "." : t.substr(tk.at, 3);
        std::string text = Quoted(note + " " + holdText) +
                           ": a hold does not lengthen the note before it: with the gate time 0 "
                           "(\"X00\") the note is switched off one tick into the hold, so it "
                           "sounds " +
                           std::to_string(heldLength + 1) + " of its " + std::to_string(whole) +
                           " ticks; did you mean ";
        if (whole <= 255) {
          text += "one note of " + std::to_string(whole) + " ticks (" +
                  Quoted("L" + HexPad(whole, 2) + " " + note) + "), or ";
        } else if (whole <= 510) {
          text += Quoted("L00 " + note + " LFF . L" + HexPad(whole - 255, 2) + " .") +
                  " (a note of length 0 sounds until the voice's next note or rest), or ";
        } else {
          text += Quoted("L00 " + note) +
                  " and then the holds (a note of length 0 sounds until the voice's next note "
                  "or rest), or ";
        }
        text += "\"XFF\" before the note (it sounds up to 255 ticks)?";
        add.Add(tk.at, std::move(text));
      }
      heldNote = Text::npos;
    }
    if (IsNoteLetter(tk.cmd)) {
      FindFlatForSlide(t, tk, add);
      heldNote = gate == 0 && length >= 2 ? tk.at : Text::npos;
      heldLength = length;
    } else if (Leaves(tk.cmd) || tk.cmd == 'W') {
      heldNote = Text::npos;
    }
    for (int kind = 0; kind < 2; ++kind) {
      const std::string start = kStart[kind];
      const std::string end = kEnd[kind];
      if (tk.cmd == start[0]) {
        // A call after the start may jump back to an end before it.
        const bool ended = after(s.lastEnd[kind], tk.at) ||
                           (after(s.lastCall, tk.at) && before(s.firstEnd[kind], tk.at));
        if (!ended) {
          if (add.Take())
            add.Add(tk.at, Quoted(start) + " starts loop " + kName[kind] + ", but no " +
                               Quoted(end) +
                               " after it in this voice ends a pass: the passage is read once; did "
                               "you mean " +
                               Quoted(end) + " where it ends?");
        }
      }
      if (tk.cmd == end[0] && !tk.terminator) {
        const bool started = before(s.firstStart[kind], tk.at) ||
                             (s.lastCall != Text::npos && after(s.lastStart[kind], tk.at));
        const std::string count = Quoted(std::string(kCount[kind]) + "01");
        if (!hasCount[kind]) {
          if (add.Take())
            add.Add(tk.at,
                    Quoted(end) + " ends a pass of loop " + kName[kind] + ", but no " +
                        Quoted(kCount[kind]) +
                        " in this voice gives the loop a count: it is passed and the passage "
                        "is read once; did you mean " +
                        (started ? count + " after the " + Quoted(start)
                                 : Quoted(start) + " and " + count + " where the passage starts") +
                        "?");
        } else if (!started) {
          if (add.Take())
            add.Add(tk.at,
                    Quoted(end) + " ends loop " + kName[kind] + ", but no " + Quoted(start) +
                        " before it in this voice starts it: each pass goes back to the start "
                        "of the voice's text; did you mean " +
                        Quoted(start) + " where the passage starts?");
        }
      }
    }
    if (tk.cmd == 'Q') {
      leavesAtLabel[static_cast<std::size_t>(tk.value)] = leaves;
      shortAtLabel[static_cast<std::size_t>(tk.value)] = shortWaits;
    }
    if (tk.cmd == 'W') {
      const auto label = static_cast<std::size_t>(tk.value);
      const std::string name = HexPad(tk.value, 2);
      const bool set = song.labels[v][label];
      if (!set) {
        if (add.Take())
          add.Add(tk.at, Quoted("W" + name) + " calls label " + name + ", but no " +
                             Quoted("Q" + name) + " in voice " + std::to_string(voice) +
                             " sets it: the call jumps to the start of the voice's text; did you "
                             "mean " +
                             Quoted("Q" + name) + " where the passage starts?");
      }
      // Where the call lands: after the last "Q" of the label before it, else (no "Q" of the
      // label in the voice) at the start. A label set only later may be read first.
      const std::size_t from = leavesAtLabel[label] != Text::npos ? leavesAtLabel[label]
                               : set                              ? Text::npos
                                                                  : 0;
      if (from != Text::npos && leaves == from) {
        const bool tooShort = shortWaits > shortAtLabel[label];
        if (add.Take())
          add.Add(tk.at,
                  Quoted("W" + name) + " jumps back to label " + name +
                      (leavesAtLabel[label] == Text::npos
                           ? std::string(" (the start of the voice's text)")
                           : "") +
                      " and nothing between waits" +
                      (tooShort ? " (a note, rest or hold waits only when it lasts 2 ticks "
                                  "or more, and the length there is " +
                                      std::to_string(length) + ")"
                                : "") +
                      ": the voice loops without waiting and play fails there; did you mean " +
                      (tooShort ? "a rest of 2 ticks or more (\"L02 /\")"
                                : "a note or a rest (\"/\")") +
                      " between them?");
      }
    }
    // A note, rest or hold waits only when it lasts 2 ticks or more.
    const bool timed = IsNoteLetter(tk.cmd) || tk.cmd == '\\' || tk.cmd == '/' || tk.cmd == '.' ||
                       tk.cmd == ',' || tk.cmd == '?';
    const int lasts = tk.cmd == ',' || tk.cmd == '?' ? tk.value * length : length;
    if (timed && lasts < 2) {
      ++shortWaits;
    } else if (Leaves(tk.cmd)) {
      ++leaves;
    }
  });
}

}  // namespace

namespace {

// Calls f(section, voice, text) for each loaded voice, in the order of sections and voices.
template <typename F>
void ForEachLoadedVoice(const Song& song, F f) {
  for (int k = 0; k <= song.lastSection; ++k) {
    for (int v = 0; v < kVoices; ++v) {
      const auto ks = static_cast<std::size_t>(k);
      const auto vs = static_cast<std::size_t>(v);
      if (!song.voiceDone[ks][vs]) f(k, v, song.voiceText[ks][vs]);
    }
  }
}

}  // namespace

FindingList FindSilentMistakes(const Song& song, std::size_t maxFindings) {
  FindingList out;
  SongSummary whole;
  std::vector<VoiceSummary> summaries;
  ForEachLoadedVoice(
      song, [&](int, int v, const Text& text) { summaries.push_back(Summarize(text, v, whole)); });
  std::size_t n = 0;
  std::vector<Finding> voice;
  ForEachLoadedVoice(song, [&](int k, int v, const Text& text) {
    voice.clear();
    Sink add(out, voice, maxFindings, k, v);
    FindInVoice(text, v, summaries[n++], whole, add);
    // An operand's finding comes before its command's: in the order of offsets.
    std::stable_sort(voice.begin(), voice.end(), [](const Finding& a, const Finding& b) {
      return a.place.offset < b.place.offset;
    });
    for (Finding& f : voice) out.findings.push_back(std::move(f));
  });
  return out;
}

const char* GeneralMidiName(int program) {
  static constexpr std::array<const char*, 128> kNames = {
      "Acoustic Grand Piano",
      "Bright Acoustic Piano",
      "Electric Grand Piano",
      "Honky-tonk Piano",
      "Electric Piano 1",
      "Electric Piano 2",
      "Harpsichord",
      "Clavi",
      "Celesta",
      "Glockenspiel",
      "Music Box",
      "Vibraphone",
      "Marimba",
      "Xylophone",
      "Tubular Bells",
      "Dulcimer",
      "Drawbar Organ",
      "Percussive Organ",
      "Rock Organ",
      "Church Organ",
      "Reed Organ",
      "Accordion",
      "Harmonica",
      "Tango Accordion",
      "Acoustic Guitar (nylon)",
      "Acoustic Guitar (steel)",
      "Electric Guitar (jazz)",
      "Electric Guitar (clean)",
      "Electric Guitar (muted)",
      "Overdriven Guitar",
      "Distortion Guitar",
      "Guitar harmonics",
      "Acoustic Bass",
      "Electric Bass (finger)",
      "Electric Bass (pick)",
      "Fretless Bass",
      "Slap Bass 1",
      "Slap Bass 2",
      "Synth Bass 1",
      "Synth Bass 2",
      "Violin",
      "Viola",
      "Cello",
      "Contrabass",
      "Tremolo Strings",
      "Pizzicato Strings",
      "Orchestral Harp",
      "Timpani",
      "String Ensemble 1",
      "String Ensemble 2",
      "SynthStrings 1",
      "SynthStrings 2",
      "Choir Aahs",
      "Voice Oohs",
      "Synth Voice",
      "Orchestra Hit",
      "Trumpet",
      "Trombone",
      "Tuba",
      "Muted Trumpet",
      "French Horn",
      "Brass Section",
      "SynthBrass 1",
      "SynthBrass 2",
      "Soprano Sax",
      "Alto Sax",
      "Tenor Sax",
      "Baritone Sax",
      "Oboe",
      "English Horn",
      "Bassoon",
      "Clarinet",
      "Piccolo",
      "Flute",
      "Recorder",
      "Pan Flute",
      "Blown Bottle",
      "Shakuhachi",
      "Whistle",
      "Ocarina",
      "Lead 1 (square)",
      "Lead 2 (sawtooth)",
      "Lead 3 (calliope)",
      "Lead 4 (chiff)",
      "Lead 5 (charang)",
      "Lead 6 (voice)",
      "Lead 7 (fifths)",
      "Lead 8 (bass + lead)",
      "Pad 1 (new age)",
      "Pad 2 (warm)",
      "Pad 3 (polysynth)",
      "Pad 4 (choir)",
      "Pad 5 (bowed)",
      "Pad 6 (metallic)",
      "Pad 7 (halo)",
      "Pad 8 (sweep)",
      "FX 1 (rain)",
      "FX 2 (soundtrack)",
      "FX 3 (crystal)",
      "FX 4 (atmosphere)",
      "FX 5 (brightness)",
      "FX 6 (goblins)",
      "FX 7 (echoes)",
      "FX 8 (sci-fi)",
      "Sitar",
      "Banjo",
      "Shamisen",
      "Koto",
      "Kalimba",
      "Bag pipe",
      "Fiddle",
      "Shanai",
      "Tinkle Bell",
      "Agogo",
      "Steel Drums",
      "Woodblock",
      "Taiko Drum",
      "Melodic Tom",
      "Synth Drum",
      "Reverse Cymbal",
      "Guitar Fret Noise",
      "Breath Noise",
      "Seashore",
      "Bird Tweet",
      "Telephone Ring",
      "Helicopter",
      "Applause",
      "Gunshot",
  };
  if (program < 0 || program > 127) return "";
  return kNames[static_cast<std::size_t>(program)];
}

}  // namespace quavlo
