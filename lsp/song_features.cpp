// SPDX-License-Identifier: MIT
// Hover text, definitions, references, highlighting kinds, fixes and completions of a song.
#include "lsp/song_features.h"

#include <algorithm>
#include <cstdio>

#include "play/play_loop.h"
#include "sequencer/commands.h"
#include "sequencer/engine.h"
#include "song/song_file.h"
#include "tools/check_findings.h"

namespace quavlo::lsp {

namespace {

// Only the low byte is written, in capitals, so 12 gives "0C" and a wider value loses its upper
// bits.
std::string Hex2(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

// "480" or "62.5": a number of milliseconds or beats with at most one decimal.
std::string Decimal(double v) {
  char b[32];
  // Adding 0.5 before the cast rounds a value from zero up to the nearest tenth: 62.46 becomes
  // 624.6, then 625, then 62.5. A whole result is printed without its ".0".
  const double tenths = static_cast<double>(static_cast<long long>(v * 10 + 0.5)) / 10;
  if (tenths == static_cast<double>(static_cast<long long>(tenths))) {
    std::snprintf(b, sizeof b, "%lld", static_cast<long long>(tenths));
  } else {
    std::snprintf(b, sizeof b, "%.1f", tenths);
  }
  return b;
}

// Zero counts as positive and reads "+0"; a negative number brings its own sign from
// std::to_string.
std::string Signed(int v) {
  return (v >= 0 ? "+" : "") + std::to_string(v);
}

// "C4", "F#3": the note number in scientific pitch, middle C (60) being C4.
std::string PitchName(int note) {
  static const char* const kNames[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                       "F#", "G",  "G#", "A",  "A#", "B"};
  // The range test comes before the table lookup because a negative note would give a negative
  // index. Within the range, 66 gives entry 6 and 66 / 12 - 1 = 4, so "F#4"; note 0 is "C-1".
  if (note < 0 || note > 127) return "outside the MIDI notes 0..127";
  return std::string(kNames[note % 12]) + std::to_string(note / 12 - 1);
}

// The state a voice reads with, as far as its own text up to a place sets it.
struct ReadState {
  int octave = 3;
  int transpose = 0;
  int channel = 0;
  int length = 12;
  int tempo = 60;
  int global = 0;
  bool tempoHere = false;  // set in this voice before the place
  bool globalHere = false;
};

// The tempo and global transposition last written before the voice (in the order of the
// file), or the start values.
void SongWideBefore(const Outline& outline, const VoiceOutline& voice, ReadState& st) {
  bool tempo = false;
  bool global = false;
  for (int s = voice.section; s >= 0 && !(tempo && global); --s) {
    const auto& voices = outline.sections[static_cast<std::size_t>(s)].voices;
    // In the voice's own section the search starts one voice earlier, in the sections before it at
    // their last voice. For voice 0 this is -1, which skips the inner loop and moves on to the
    // section before.
    const int from = s == voice.section ? voice.voice - 1 : static_cast<int>(voices.size()) - 1;
    for (int v = from; v >= 0 && !(tempo && global); --v) {
      const VoiceOutline& o = voices[static_cast<std::size_t>(v)];
      // A negative lastTempo or lastGlobal means that the voice writes none. Zero is a real value,
      // since `T00` ends play.
      if (!tempo && o.lastTempo >= 0) {
        st.tempo = o.lastTempo;
        tempo = true;
      }
      if (!global && o.lastGlobal >= 0) {
        st.global = o.lastGlobal - 128;
        global = true;
      }
    }
  }
}

// Carries the effect of one token that lies before the place asked about. Tokens are taken in
// written order, without repeating loops or following jumps, and a macro token changes nothing, so
// commands inside the pasted text do not count.
void Apply(const Token& t, ReadState& st) {
  if (t.kind != Token::Kind::kCommand) return;
  switch (t.cmd) {
    case 'O':
      // The octave stays within 0..7 here and in the two steps below, so `>` at 7 and `<` at 0
      // have no effect.
      st.octave = std::min(t.value, 7);
      break;
    case '<':
      st.octave = std::max(st.octave - 1, 0);
      break;
    case '>':
      st.octave = std::min(st.octave + 1, 7);
      break;
    case 'I':
      // The operand is stored with an offset of 128: 131 means +3 and 116 means -12.
      st.transpose = t.value - 128;
      break;
    case 'U':
      st.global = t.value - 128;
      // Marks the tempo or transposition as the voice's own, as opposed to one taken over from
      // earlier text.
      st.globalHere = true;
      break;
    case '@':
      st.channel = t.value;
      break;
    case 'L':
      st.length = t.value;
      break;
    case 'T':
      st.tempo = t.value;
      st.tempoHere = true;
      break;
    default:
      break;
  }
}

std::string TempoWords(const ReadState& st) {
  return "`T" + Hex2(st.tempo) + "`" + (st.tempoHere ? "" : " (the tempo written last before)");
}

// "24 ticks of 20 ms = 480 ms" at the tempo in force.
std::string TicksWords(long long ticks, const ReadState& st) {
  std::string out = std::to_string(ticks) + " tick" + (ticks == 1 ? "" : "s");
  // Tempo 0 has no tick length to multiply by, so this returns before TickPeriodMs is asked for
  // one.
  if (st.tempo == 0) return out + " (the tempo in force, `T00`, ends play)";
  // At the start tempo of 60 a tick is 573 / 60 = 9.55 ms, rounded up to 10, so 12 ticks come to
  // 120 ms.
  const long long period = TickPeriodMs(st.tempo);
  return out + " of " + std::to_string(period) + " ms under " + TempoWords(st) + " = " +
         std::to_string(ticks * period) + " ms";
}

std::string QuarterWords(long long ticks, const ReadState& st) {
  // Both tests keep the division below from having a zero divisor. With 96 ticks of 10 ms the
  // quarter note is 960 ms long, and 60000 / 960 gives "62.5 BPM".
  if (st.tempo == 0 || ticks <= 0) return "";
  const double ms = static_cast<double>(ticks * TickPeriodMs(st.tempo));
  return "; as a quarter note, " + Decimal(60000.0 / ms) + " BPM";
}

std::string Excerpt(std::string_view text, std::size_t max = 400) {
  std::string out(text.substr(0, std::min(text.size(), max)));
  if (text.size() > max) out += "...";
  return out;
}

// The written text of a voice, without its line ends.
std::string WrittenText(std::string_view bytes, const VoiceOutline& v) {
  std::string out;
  // The bound lets up to 401 characters through, one more than Excerpt keeps by default. That
  // extra character is how Excerpt knows that the text was longer and adds "..."; stopping at 400
  // would lose the mark.
  for (std::size_t p = v.begin; p < v.end && out.size() <= 400; ++p) {
    if (bytes[p] != '\r' && bytes[p] != '\n') out += bytes[p];
  }
  return out;
}

// The leading line break puts the fence on a line of its own, which Markdown needs after the
// sentence before it.
std::string Block(const std::string& text) {
  return "\n```\n" + Excerpt(text) + "\n```";
}

// Builds the Markdown for one token from its kind and the state in force just before it. Notes,
// macros and messages return early; the rest share the heading with the command's meaning, and the
// switch adds what the operand amounts to.
std::string Describe(std::string_view bytes, const Outline& outline, const VoiceOutline& voice,
                     const Token& t, const ReadState& st) {
  const std::string spelled = t.Spelled(bytes);
  std::string head = "**`" + spelled + "`**";
  const std::string where =
      "section " + std::to_string(voice.section) + ", voice " + std::to_string(voice.voice);
  if (t.kind == Token::Kind::kNote) {
    // The array is a C string, so an accidental of '\0' leaves just the note letter.
    const char name[3] = {t.cmd, t.accidental, '\0'};
    const int base = NoteNumber(name, static_cast<std::uint8_t>(st.octave));
    std::string out = head + ": note " + name + " in octave " + std::to_string(st.octave) +
                      " = note " + std::to_string(base);
    // The channel is tested first because percussion ignores both transpositions, even when they
    // are set.
    if (st.channel == 9) {
      out += " on the percussion channel 9 (no transposition)";
    } else if (st.transpose != 0 || st.global != 0) {
      // The sum may leave 0..127, which PitchName answers in words. With a base of 60, +12 from
      // `I` and +3 from `U`, the note is 75, "D#5".
      const int note = base + st.transpose + st.global;
      out += "; the voice's transposition (`I`) adds " + Signed(st.transpose) +
             " and the global one (`U`) " + Signed(st.global) + ": it plays note " +
             std::to_string(note) + " (" + PitchName(note) + ")";
    } else {
      out += " (" + PitchName(base) + ")";
    }
    out += "\n\nIt lasts the length `L" + Hex2(st.length) + "`: " + TicksWords(st.length, st) +
           ". (" + where +
           "; octave and transpositions as this voice's text sets them before "
           "here, read from its start.)";
    return out;
  }
  if (t.kind == Token::Kind::kMacro) {
    if (t.cmd == 'P') {
      const VoiceOutline* first = outline.Voice(t.value, 0);
      std::string out = head + ": pastes section " + std::to_string(t.value) +
                        ", all its voices, here while the song loads";
      // This return also guards the indexing of outline.sections below: a section number that has
      // no voice 0 never gets that far.
      if (!first) return out + "; the song has no such section.";
      std::string text;
      for (const VoiceOutline& v : outline.sections[static_cast<std::size_t>(t.value)].voices) {
        if (!text.empty()) text += " | ";
        text += WrittenText(bytes, v);
      }
      return out + ":" + Block(text);
    }
    // `X` as a macro carries a section in value and a voice in value2. The other form has just a
    // voice number, in value, and means the section it is written in.
    const int section = t.cmd == 'X' ? t.value : voice.section;
    const int number = t.cmd == 'X' ? t.value2 : t.value;
    std::string out =
        head + ": copies voice " + std::to_string(number) + " of " +
        (t.cmd == 'X' ? "section " + std::to_string(section) : std::string("this section")) +
        " here while the song loads";
    const VoiceOutline* v = outline.Voice(section, number);
    if (!v) return out + "; the song has no such voice.";
    return out + ":" + Block(WrittenText(bytes, *v));
  }
  if (t.kind == Token::Kind::kMessage) {
    std::string text;
    // The text starts after the character at t.operand and stops short of t.last, the token's
    // final byte. Line ends inside it are dropped, so the block shows a single line.
    for (std::size_t p = t.operand + 1; p < t.last && p < bytes.size(); ++p) {
      if (bytes[p] != '\r' && bytes[p] != '\n') text += bytes[p];
    }
    return "**`!M`**: shows a message box while play waits:" + Block(text);
  }
  // Without a table row the heading is just the spelled command, and row has to be tested again in
  // the default case.
  const Command* row = FindCommandRow(static_cast<unsigned char>(t.cmd));
  std::string out = head + (row ? " \x97 " + std::string(row->meaning) : std::string());
  const int n = t.value;
  switch (t.cmd) {
    case 'L':
      out += "\n\n`" + spelled + "` = " + TicksWords(n, st) + QuarterWords(n, st) + ".";
      break;
    case 'X':
      out += "\n\n" + (n == 0 ? std::string("Notes sound their whole length.")
                              : "Notes sound " + TicksWords(n, st) + ".");
      break;
    case ',':
    case '?':
      // The operand counts note lengths, not ticks: 2 with a length of 12 is 24 ticks. The cast
      // widens the product before it is multiplied.
      out += "\n\n" + std::to_string(n) + " \xD7 `L" + Hex2(st.length) +
             "` = " + TicksWords(static_cast<long long>(n) * st.length, st) + ".";
      break;
    case 'T':
      if (n == 0) {
        out += "\n\nPlay ends after this tick.";
      } else {
        out += "\n\nTempo " + std::to_string(n) + ": a tick lasts 573 / " + std::to_string(n) +
               " ms, rounded up: " + std::to_string(TickPeriodMs(n)) + " ms.";
      }
      break;
    // Shows the octave that Apply would set, limited to 7. Octave 3 gives 12 * (3 + 2) = 60, which
    // PitchName calls C4, so the song's octave digit is one below the scientific one.
    case 'O':
      out += "\n\nOctave " + std::to_string(std::min(n, 7)) + ": `C` is note " +
             std::to_string(12 * (std::min(n, 7) + 2)) + ".";
      break;
    case 'I':
    case 'U':
      // The 80 in the text is hexadecimal, like the operand before it: "8C - 80 = +12" is 140 -
      // 128.
      out += "\n\n" + Hex2(n) + " - 80 = " + Signed(n - 128) + " semitones.";
      break;
    case '@':
      out += n == 9 ? "\n\nChannel 9: percussion (notes are not transposed)." : "";
      break;
    case '%':
      // Numbers above 127 are not General MIDI programs and get no extra line.
      if (n <= 127) out += "\n\nProgram " + std::to_string(n) + ": " + GeneralMidiName(n) + ".";
      break;
    case 'J':
    case 'Z':
    case 'M':
      // The operand counts the repeats after the first pass, so 3 means four times in all.
      out += "\n\nThe passage plays " + std::to_string(n + 1) + " times.";
      break;
    case 'Q':
    case 'W':
      out += "\n\nLabel " + Hex2(n) + ".";
      break;
    case '_':
      // Two values share one operand, the delay in the high byte and the time in the low one:
      // 0x0618 is a delay of 6 ticks and a time of 24.
      out += "\n\nSlide delay " + std::to_string((n >> 8) & 0xFF) + " ticks, time " +
             std::to_string(n & 0xFF) + " ticks.";
      break;
    case '-':
      out += "\n\n" + Hex2(n) + " - 80 = " + Signed(n - 128) + " semitones.";
      break;
    case '!':
      // For `!` the value is the character that follows it, not a number. A message token has
      // already returned above.
      out += t.value == 'S' ? "\n\n`!S` first: the voice is silent in this section."
                            : "\n\nThis `!` form does nothing: it and the character after it are "
                              "skipped.";
      break;
    default:
      // Covers the commands without a case of their own. Those with no operand or with skipped
      // characters have no number to show, nor does a negative value.
      if (row && row->operand != Operand::kNone && row->operand != Operand::kSkip2 && n >= 0) {
        out += "\n\nOperand " + Hex2(n) + " = " + std::to_string(n) + ".";
      }
      break;
  }
  return out;
}

// Walks the voice to the token at offset with the state it reads with; false when no token
// is there.
bool Walk(std::string_view bytes, const VoiceOutline& voice, std::size_t offset, Token& found,
          ReadState* st, std::size_t* lastStart = nullptr, char startOf = 0) {
  bool hit = false;
  ForEachToken(bytes, voice, [&](const Token& t) {
    // Tokens come in the order of the text, so one that starts after the offset means that the
    // offset lies between tokens. Returning false ends the walk with hit still false and found
    // untouched.
    if (t.first > offset) return false;
    if (offset <= t.last) {
      found = t;
      hit = true;
      return false;
    }
    // Reached just for tokens that end before the offset. The token found is therefore not
    // applied, and a hover on `>` sees the octave before the step.
    if (st) Apply(t, *st);
    // Each later start overwrites the one before, leaving the nearest start ahead of the offset.
    if (lastStart && t.kind == Token::Kind::kCommand && t.cmd == startOf) *lastStart = t.first;
    return true;
  });
  return hit;
}

// A token's last byte is inclusive, while a ByteRange ends one past it.
ByteRange RangeOf(const Token& t) {
  return {t.first, t.last + 1};
}

}  // namespace

std::optional<HoverText> HoverAt(std::string_view bytes, const Outline& outline,
                                 std::size_t offset) {
  // Everything below may read bytes[offset], so an offset at or past the end has to leave here.
  if (offset >= bytes.size()) return std::nullopt;
  if (offset < outline.titleEnd) {
    return HoverText{{0, outline.titleEnd},
                     "**Title** (line 1): the song's name; it is not played."};
  }
  const char c = bytes[offset];
  const SectionOutline* section = outline.SectionAt(offset);
  if (c == kSectionSeparator || c == kVoiceSeparator) {
    const bool sec = c == kSectionSeparator;
    std::string text = sec ? "**`\xFE`**: section separator" : "**`|`**: voice separator";
    if (sec) {
      for (const SectionOutline& s : outline.sections) {
        // A section's end is the position of its separator, so the match names the section that
        // this separator closes, and the next number is the one that starts.
        if (s.end == offset)
          text += ": section " + std::to_string(s.section + 1) + " starts after it";
      }
    } else if (section) {
      text += " in section " + std::to_string(section->section);
    }
    return HoverText{{offset, offset + 1}, text};
  }
  const VoiceOutline* voice = outline.VoiceAt(offset);
  if (!voice) return std::nullopt;
  ReadState st;
  // This has to run before Walk: the voice's own commands then replace the values from earlier
  // text. The other way round, an older tempo would overwrite the voice's own.
  SongWideBefore(outline, *voice, st);
  Token t;
  if (!Walk(bytes, *voice, offset, t, &st)) return std::nullopt;
  return HoverText{RangeOf(t), Describe(bytes, outline, *voice, t, st)};
}

std::vector<ByteRange> DefinitionsAt(std::string_view bytes, const Outline& outline,
                                     std::size_t offset) {
  std::vector<ByteRange> out;
  const VoiceOutline* voice = outline.VoiceAt(offset);
  if (!voice) return out;
  Token t;
  std::size_t loopA = std::string_view::npos;
  std::size_t loopB = std::string_view::npos;
  std::size_t* last = nullptr;
  // The loops' starts before the place, found in one walk each.
  if (!Walk(bytes, *voice, offset, t, nullptr)) return out;
  if (t.kind == Token::Kind::kCommand && (t.cmd == '*' || t.cmd == 'J')) {
    Token u;
    // Walking to t.first stops at the loop's end token itself, so only starts before it are
    // recorded. The token stored in u is not used.
    Walk(bytes, *voice, t.first, u, nullptr, &loopA, 'K');
    last = &loopA;
  } else if (t.kind == Token::Kind::kCommand && (t.cmd == '~' || t.cmd == 'Z')) {
    Token u;
    Walk(bytes, *voice, t.first, u, nullptr, &loopB, '`');
    last = &loopB;
  }
  if (last) {
    // Without a start before the place the list stays empty. A start is one character long.
    if (*last != std::string_view::npos) out.push_back({*last, *last + 1});
    return out;
  }
  if (t.kind == Token::Kind::kCommand && (t.cmd == 'W' || t.cmd == 'Q')) {
    // Labels belong to the voice number and live on across sections: this voice's first.
    for (const VoiceOutline::Label& l : voice->labels) {
      // The range covers the command and its two operand characters. A label defined more than
      // once gives one range for each.
      if (l.label == t.value) out.push_back({l.at, l.at + 3});
    }
    for (const SectionOutline& s : outline.sections) {
      // The voice's own section was handled above; going through it again would list its labels
      // twice.
      if (s.section == voice->section) continue;
      const VoiceOutline* other = outline.Voice(s.section, voice->voice);
      if (!other) continue;
      for (const VoiceOutline::Label& l : other->labels) {
        if (l.label == t.value) out.push_back({l.at, l.at + 3});
      }
    }
    return out;
  }
  if (t.kind == Token::Kind::kMacro) {
    if (t.cmd == 'P') {
      if (t.value < static_cast<int>(outline.sections.size())) {
        const SectionOutline& s = outline.sections[static_cast<std::size_t>(t.value)];
        out.push_back({s.begin, s.end});
      }
      return out;
    }
    const int section = t.cmd == 'X' ? t.value : voice->section;
    const int number = t.cmd == 'X' ? t.value2 : t.value;
    // A macro that names a voice the song does not have gives no definition.
    if (const VoiceOutline* v = outline.Voice(section, number)) out.push_back({v->begin, v->end});
  }
  return out;
}

// Works for labels and macros; on a loop command or a note the list is empty. Definitions are
// included when withDefinition is set.
std::vector<ByteRange> ReferencesAt(std::string_view bytes, const Outline& outline,
                                    std::size_t offset, bool withDefinition) {
  std::vector<ByteRange> out;
  const VoiceOutline* voice = outline.VoiceAt(offset);
  if (!voice) return out;
  Token t;
  if (!Walk(bytes, *voice, offset, t, nullptr)) return out;
  if (t.kind == Token::Kind::kCommand && (t.cmd == 'W' || t.cmd == 'Q')) {
    for (const SectionOutline& s : outline.sections) {
      // Labels are matched within one voice number across the sections, so the same label in
      // another voice is not a reference.
      const VoiceOutline* v = outline.Voice(s.section, voice->voice);
      if (!v) continue;
      ForEachToken(bytes, *v, [&](const Token& u) {
        if (u.kind == Token::Kind::kCommand && u.value == t.value &&
            (u.cmd == 'W' || (withDefinition && u.cmd == 'Q'))) {
          out.push_back(RangeOf(u));
        }
        return true;
      });
    }
    return out;
  }
  if (t.kind != Token::Kind::kMacro) return out;
  // The section or voice it pastes, and every reference to it.
  const bool section = t.cmd == 'P';
  const int targetSection = t.cmd == 'X' ? t.value : section ? t.value : voice->section;
  // A section paste has no target voice; the -1 is a filler that the comparison for `P` does not
  // look at.
  const int targetVoice = t.cmd == 'X' ? t.value2 : section ? -1 : t.value;
  if (withDefinition) {
    const std::vector<ByteRange> d = DefinitionsAt(bytes, outline, offset);
    out.insert(out.end(), d.begin(), d.end());
  }
  for (const SectionOutline& s : outline.sections) {
    for (const VoiceOutline& v : s.voices) {
      for (const Token& m : v.macros) {
        // One voice can be named in two ways. Voice 2 of section 1 is meant by an `X` with 1 and 2
        // from anywhere, but by a `T` with 2 just inside section 1, so the place of a `T` has to
        // be compared too.
        const bool same =
            section ? m.cmd == 'P' && m.value == targetSection
                    : (m.cmd == 'X' && m.value == targetSection && m.value2 == targetVoice) ||
                          (m.cmd == 'T' && v.section == targetSection && m.value == targetVoice);
        if (same) out.push_back(RangeOf(m));
      }
    }
  }
  return out;
}

void ForEachKindRange(std::string_view bytes, const Outline& outline, std::size_t limit,
                      const std::function<void(const KindRange&)>& onRange) {
  std::size_t count = 0;
  auto emit = [&](std::size_t b, std::size_t e, TokenKind k) {
    // Empty ranges, such as a missing title, are dropped and do not use up the limit. The limit is
    // tested for each range, so it can cut in the middle of a token.
    if (count >= limit || b >= e) return;
    ++count;
    onRange({b, e, k});
  };
  // Runs of the token's characters that lie side by side in the file (not across a line end).
  auto emitBytes = [&](const std::vector<std::size_t>& at, std::size_t from, std::size_t to,
                       TokenKind k) {
    // Positions 10, 11 and 14 give two ranges, 10 to 12 and 14 to 15, because the gap after 11
    // ends the first run.
    std::size_t i = from;
    while (i < to) {
      std::size_t j = i + 1;
      while (j < to && at[j] == at[j - 1] + 1) ++j;
      emit(at[i], at[j - 1] + 1, k);
      i = j;
    }
  };
  emit(0, outline.titleEnd, TokenKind::kTitle);
  for (const SectionOutline& s : outline.sections) {
    for (const VoiceOutline& v : s.voices) {
      if (count >= limit) return;
      ForEachToken(bytes, v, [&](const Token& t) {
        const std::vector<std::size_t> at = TokenBytes(bytes, v, t);
        // The callback's result says whether to go on, so a token without bytes is passed over
        // while there is room left.
        if (at.empty()) return count < limit;
        switch (t.kind) {
          case Token::Kind::kNote:
            emitBytes(at, 0, at.size(), TokenKind::kNote);
            break;
          case Token::Kind::kMacro:
            emitBytes(at, 0, at.size(), TokenKind::kMacro);
            break;
          case Token::Kind::kMessage:
            // A message splits into three parts: in `!MHi*` the first two characters are the
            // command, "Hi" is the message and the closing "*" is a command again.
            emitBytes(at, 0, std::min<std::size_t>(2, at.size()), TokenKind::kCommand);
            if (at.size() > 3) emitBytes(at, 2, at.size() - 1, TokenKind::kMessage);
            if (at.size() > 2 && bytes[at.back()] == '*') {
              emitBytes(at, at.size() - 1, at.size(), TokenKind::kCommand);
            }
            break;
          case Token::Kind::kCommand:
            emitBytes(at, 0, 1, TokenKind::kCommand);
            // The character after `!` selects the form of the command, so it gets the command's
            // colour and not that of an operand.
            emitBytes(at, 1, at.size(), t.cmd == '!' ? TokenKind::kCommand : TokenKind::kOperand);
            break;
        }
        return count < limit;
      });
      // The last voice can end at the end of the file, where there is no byte to read.
      if (v.end < bytes.size() && bytes[v.end] == kVoiceSeparator) {
        emit(v.end, v.end + 1, TokenKind::kSeparator);
      }
    }
    if (s.end < bytes.size() && bytes[s.end] == kSectionSeparator) {
      emit(s.end, s.end + 1, TokenKind::kSeparator);
    }
  }
}

// Derives an edit from the wording of a finding, which must end in a suggestion in quotes.
// Depending on the suggestion the edit inserts a missing "*" or replaces the text around the
// place; with no match there is no fix.
std::optional<Fix> FixOf(std::string_view bytes, std::size_t at, const std::string& message) {
  static const std::string kMean = "did you mean \"";
  const std::size_t mean = message.rfind(kMean);
  if (mean == std::string::npos || message.size() < 2 ||
      message.compare(message.size() - 2, 2, "\"?") != 0) {
    return std::nullopt;
  }
  const std::size_t yFrom = mean + kMean.size();
  const std::string y = message.substr(yFrom, message.size() - 2 - yFrom);
  // A quote inside the suggestion would leave it unclear where the text ends, so it is refused, as
  // is an empty one.
  if (y.empty() || y.find('"') != std::string::npos || at >= bytes.size()) return std::nullopt;
  // Folds just the ASCII letters, so text matches in either case and other bytes must be equal.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  auto matches = [&](std::size_t from, const std::string& q) {
    if (from + q.size() > bytes.size()) return false;
    for (std::size_t i = 0; i < q.size(); ++i) {
      if (lower(bytes[from + i]) != lower(q[i])) return false;
    }
    return true;
  };
  // A closing "*" added after text that is written here.
  if (y.size() > 1 && y.back() == '*' && matches(at, y.substr(0, y.size() - 1))) {
    // The empty range makes this an insertion. For a suggestion of three characters at place 10,
    // the first two are already there and the "*" goes in at 12.
    const std::size_t end = at + y.size() - 1;
    return Fix{{end, end}, "*"};
  }
  // Else the longest quoted text of the message that is written at the place.
  std::size_t lineStart = at;
  // Keeps the search below on the line of the place, since a quoted text may begin before it.
  while (lineStart > 0 && bytes[lineStart - 1] != '\r' && bytes[lineStart - 1] != '\n') {
    --lineStart;
  }
  std::optional<Fix> best;
  std::size_t bestLength = 0;
  for (std::size_t q = message.find('"'); q != std::string::npos && q < mean;) {
    const std::size_t close = message.find('"', q + 1);
    // A quote that closes past the start of the suggestion belongs to the suggestion, so the pairs
    // end here.
    if (close == std::string::npos || close > mean) break;
    const std::string quoted = message.substr(q + 1, close - q - 1);
    // Moves to the next pair before the length test, because the continue would otherwise repeat
    // the same one for ever.
    q = message.find('"', close + 1);
    // Being strict, this keeps the first of two equally long texts and skips an empty one.
    if (quoted.size() <= bestLength) continue;
    // The earliest start at which the text still covers the place: for three characters at 20 it
    // is 18, and 18, 19 and 20 are tried. The condition avoids an unsigned wrap near the start of
    // the file.
    const std::size_t earliest = at + 1 >= quoted.size() ? at + 1 - quoted.size() : 0;
    for (std::size_t from = std::max(earliest, lineStart); from <= at; ++from) {
      if (matches(from, quoted)) {
        best = Fix{{from, from + quoted.size()}, y};
        bestLength = quoted.size();
        break;
      }
    }
  }
  return best;
}

// Takes the entries straight from the command tables, group by group, so a row added to one of
// these tables appears here without further work.
std::vector<CommandHelp> CommandHelps() {
  std::vector<CommandHelp> out;
  for (auto group : {kTimingCommands, kFlowCommands, kChannelCommands, kSlideCommands}) {
    for (const Command& c : group) out.push_back({c.ch, c.meaning, OperandWidth(c.operand)});
  }
  return out;
}

}  // namespace quavlo::lsp
