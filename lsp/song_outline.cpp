// SPDX-License-Identifier: MIT
// The song file as written: sections, voices and their commands, with their file offsets.
#include "lsp/song_outline.h"

#include <algorithm>

#include "sequencer/commands.h"
#include "song/file_encoding.h"
#include "song/song_file.h"

namespace quavlo::lsp {

namespace {

// Only ASCII letters change, so the file's accented Windows-1252 bytes pass through as they are.
char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsHexDigit(char c) {
  c = Upper(c);
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Meaningful just for characters that IsHexDigit accepts; 'f' becomes 'F' and gives 5 + 10 = 15.
int HexValue(char c) {
  c = Upper(c);
  return c <= '9' ? c - '0' : c - 'A' + 10;
}

// Walks the song text within [begin, end) of the file, past the line ends that the loader
// leaves out of it.
class Reader {
 public:
  // Begins at the first character at or after begin that is not a line end. Every move goes
  // through Skip, so pos_ rests on a readable character or AtEnd holds. Get does no bounds check
  // and needs AtEnd to be false.
  Reader(std::string_view bytes, std::size_t begin, std::size_t end, char eol)
      : bytes_(bytes), end_(end), eol_(eol) {
    pos_ = Skip(begin);
  }
  bool AtEnd() const { return pos_ >= end_; }
  std::size_t pos() const { return pos_; }
  char Get() const { return Upper(bytes_[pos_]); }
  void Advance() { pos_ = Skip(pos_ + 1); }
  // The character n places on, or '\0' past the end.
  char Peek(int n, std::size_t* at = nullptr) const {
    // Walks on a copy, so the reader does not move. When the text runs out, at receives the end
    // offset, which callers compare with voice.end before they read the byte.
    std::size_t p = pos_;
    for (int i = 0; i < n && p < end_; ++i) p = Skip(p + 1);
    if (at) *at = p;
    return p < end_ ? Upper(bytes_[p]) : '\0';
  }
  void Seek(std::size_t p) { pos_ = Skip(p); }

 private:
  bool LineEnd(std::size_t p) const {
    const char c = bytes_[p];
    // In a "\n" file a "\r" is an ordinary character. Otherwise "\n" counts only straight after
    // "\r", and a lone one stays in the text.
    if (eol_ == '\n') return c == '\n';
    return c == '\r' || (c == '\n' && p > 0 && bytes_[p - 1] == '\r');
  }
  std::size_t Skip(std::size_t p) const {
    while (p < end_ && LineEnd(p)) ++p;
    return p;
  }
  std::string_view bytes_;
  std::size_t end_;
  char eol_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string Token::Spelled(std::string_view bytes) const {
  std::string out;
  for (std::size_t p = first; p <= last && p < bytes.size(); ++p) {
    const char c = bytes[p];
    if (c != '\r' && c != '\n') out += Upper(c);
  }
  return out;
}

// The result points into this outline and lasts only as long as its vectors are unchanged. A "|"
// between two voices belongs to neither and gives null, while an offset at the end of the last
// voice, such as a cursor at the end of the file, gives that voice.
const VoiceOutline* Outline::VoiceAt(std::size_t offset) const {
  const SectionOutline* s = SectionAt(offset);
  if (!s) return nullptr;
  for (const VoiceOutline& v : s->voices) {
    if (offset >= v.begin && offset < v.end) return &v;
  }
  return s->voices.empty() || offset < s->voices.back().end ? nullptr : &s->voices.back();
}

const SectionOutline* Outline::SectionAt(std::size_t offset) const {
  if (offset < titleEnd || sections.empty()) return nullptr;
  for (const SectionOutline& s : sections) {
    // Sections are in file order, so the first one ending after offset decides. An offset before
    // its begin lies on a separator or on the title's line end.
    if (offset < s.end) return offset >= s.begin ? &s : nullptr;
  }
  return &sections.back();
}

const VoiceOutline* Outline::Voice(int section, int voice) const {
  if (section < 0 || section >= static_cast<int>(sections.size())) return nullptr;
  const auto& voices = sections[static_cast<std::size_t>(section)].voices;
  if (voice < 0 || voice >= static_cast<int>(voices.size())) return nullptr;
  return &voices[static_cast<std::size_t>(voice)];
}

// Works in two passes: the first cuts the text at separators, the second reads the tokens of each
// stored voice to fill in its tempo, labels and macros.
Outline ReadOutline(std::string_view bytes) {
  Outline out;
  if (bytes.empty()) return out;
  const char eol = LineEndOf(bytes);
  std::size_t titleEnd = bytes.find(eol);
  if (titleEnd == std::string_view::npos) {
    out.titleEnd = bytes.size();
    return out;
  }
  out.titleEnd = titleEnd;
  std::size_t start = titleEnd + 1;
  if (eol == '\r' && start < bytes.size() && bytes[start] == '\n') ++start;
  // Sections at each "þ", voices at each "|".
  SectionOutline section;
  section.begin = start;
  VoiceOutline voice;
  voice.begin = start;
  // Closes the current voice and starts the next after the separator. Voices beyond kVoices are
  // not stored, but begin still moves on, so later offsets stay right.
  auto endVoice = [&](std::size_t at) {
    voice.end = at;
    if (section.voices.size() < static_cast<std::size_t>(kVoices)) {
      voice.section = section.section;
      voice.voice = static_cast<int>(section.voices.size());
      voice.eol = eol;
      section.voices.push_back(voice);
    }
    voice = VoiceOutline();
    voice.begin = at + 1;
  };
  // Separators are sought in the raw bytes, so one inside a "!M" message still ends the voice.
  for (std::size_t p = start; p < bytes.size(); ++p) {
    const char c = bytes[p];
    if (c == kVoiceSeparator) {
      endVoice(p);
    } else if (c == kSectionSeparator) {
      // A section separator also ends a voice, so each section holds at least one, perhaps empty.
      // "A|BþC" gives section 0 with two voices and section 1 with one.
      endVoice(p);
      section.end = p;
      out.sections.push_back(std::move(section));
      section = SectionOutline();
      section.section = static_cast<int>(out.sections.size());
      section.begin = p + 1;
      if (out.sections.size() >= static_cast<std::size_t>(kMaxSections)) break;
    }
  }
  // The text after the last separator is a section even when empty. Once the limit is reached the
  // loop has stopped, and the rest is left out.
  if (out.sections.size() < static_cast<std::size_t>(kMaxSections)) {
    endVoice(bytes.size());
    section.end = bytes.size();
    out.sections.push_back(std::move(section));
  }
  for (SectionOutline& s : out.sections) {
    for (VoiceOutline& v : s.voices) {
      // The callback changes v during the walk, which works because ForEachToken reads only its
      // begin, end and eol.
      ForEachToken(bytes, v, [&](const Token& t) {
        if (t.kind == Token::Kind::kCommand && t.cmd == 'T') v.lastTempo = t.value;
        if (t.kind == Token::Kind::kCommand && t.cmd == 'U') v.lastGlobal = t.value;
        if (t.kind == Token::Kind::kCommand && t.cmd == 'Q') v.labels.push_back({t.value, t.first});
        if (t.kind == Token::Kind::kMacro) v.macros.push_back(t);
        return true;
      });
    }
  }
  return out;
}

void ForEachToken(std::string_view bytes, const VoiceOutline& voice,
                  const std::function<bool(const Token&)>& onToken) {
  Reader r(bytes, voice.begin, voice.end, voice.eol);
  bool first = true;
  while (!r.AtEnd()) {
    const char c = r.Get();
    Token t;
    // All three offsets start at the command's character, so a token without an operand covers one
    // byte.
    t.first = r.pos();
    t.operand = r.pos();
    t.last = r.pos();
    if (c >= 'A' && c <= 'H') {
      t.kind = Token::Kind::kNote;
      t.cmd = c;
      std::size_t next = 0;
      const char a = r.Peek(1, &next);
      // The accidental may stand after a line end; last then lies beyond the line end, and the
      // token spans it.
      if (a == '#' || a == '+' || a == '-') {
        t.accidental = a;
        t.last = next;
        r.Seek(next);
      }
      r.Advance();
      first = false;
      if (!onToken(t)) return;
      continue;
    }
    const Command* row = FindCommandRow(static_cast<unsigned char>(c));
    if (!row) {
      r.Advance();
      // Leading spaces keep first set, so "!S" after them still silences the voice.
      if (c != ' ') first = false;
      continue;
    }
    if (row->operand == Operand::kBang) {
      std::size_t at = 0;
      const char what = r.Peek(1, &at);
      t.cmd = what;
      t.operand = at;
      t.last = at < voice.end ? at : t.first;
      if (what == 'M') {
        // The message runs to the next "*" of the voice's text.
        t.kind = Token::Kind::kMessage;
        r.Seek(at);
        r.Advance();
        while (!r.AtEnd() && r.Get() != '*') r.Advance();
        // The closing "*" belongs to the token. Without one the message takes the rest of the
        // voice, and the walk ends.
        t.last = r.AtEnd() ? voice.end - 1 : r.pos();
        if (!onToken(t)) return;
        if (r.AtEnd()) return;
        r.Advance();
        first = false;
        continue;
      }
      // "!P" is matched exactly as written, in capitals; "!T" and "!X" in either case.
      const bool exact = what == 'P';
      // The reader gives upper case, so the raw byte is checked. A small "p" gets no digits and
      // ends up as a plain "!" command.
      if (exact && at < voice.end && bytes[at] != 'P') t.cmd = 'p';
      const int digits = t.cmd == 'P' || what == 'T' ? 2 : what == 'X' ? 4 : 0;
      bool hex = digits > 0;
      int value = 0;
      std::size_t last = at;
      for (int i = 0; i < digits && hex; ++i) {
        std::size_t d = 0;
        const char ch = r.Peek(2 + i, &d);
        // At the end of the text Peek gives '\0', which fails here before bytes[d] is read.
        if (!IsHexDigit(ch) ||
            (exact && (bytes[d] < '0' || bytes[d] > 'F' || (bytes[d] > '9' && bytes[d] < 'A')))) {
          hex = false;
        }
        value = value * 16 + (hex ? HexValue(ch) : 0);
        last = d;
      }
      if (hex) {
        t.kind = Token::Kind::kMacro;
        t.width = static_cast<std::int8_t>(digits);
        // "!X0A1F" reads as 0x0A1F and splits into section 10 and voice 31.
        t.value = digits == 4 ? value >> 8 : value;
        t.value2 = digits == 4 ? value & 0xFF : -1;
        t.last = last;
      } else {
        t.kind = Token::Kind::kCommand;
        t.cmd = '!';
        t.value = what;  // "!S", or a "!x" that is skipped
      }
      // Without valid digits only "!" and its letter are consumed: in "!PG0" reading resumes at
      // "G", which becomes a note.
      r.Seek(t.last);
      r.Advance();
      const bool silent = first && what == 'S';
      first = false;
      if (!onToken(t)) return;
      if (silent) return;  // a silent voice reads nothing more
      continue;
    }
    first = false;
    t.kind = Token::Kind::kCommand;
    t.cmd = c;
    const int width = OperandWidth(row->operand);
    t.width = static_cast<std::int8_t>(width);
    r.Advance();
    if (width > 0) {
      t.operand = r.pos() < voice.end ? r.pos() : t.first;
      // The operand as the sequencer decodes it: digits until the first other character,
      // blanks taking up a place.
      int value = 0;
      // With a width of two, "18" gives 0x18 = 24, " 8" gives 8, and "G8" gives 0 because the "G"
      // stops the decoding. Both characters are consumed in each case.
      bool digits = true;
      for (int i = 0; i < width && !r.AtEnd(); ++i) {
        const char ch = r.Get();
        if (ch != ' ' && ch != '\t' && ch != '\n') {
          if (digits && IsHexDigit(ch)) {
            value = value * 16 + HexValue(ch);
          } else {
            digits = false;
          }
        }
        t.last = r.pos();
        r.Advance();
      }
      // A kSkip2 operand is passed over, and value stays -1.
      if (row->operand != Operand::kSkip2) t.value = value;
    }
    if (!onToken(t)) return;
  }
}

bool TokenAt(std::string_view bytes, const VoiceOutline& voice, std::size_t at, Token& out) {
  bool found = false;
  ForEachToken(bytes, voice, [&](const Token& t) {
    // Tokens come in file order, so one that starts past at means no token covers it. out is then
    // left untouched.
    if (t.first > at) return false;
    if (at <= t.last) {
      out = t;
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

std::vector<std::size_t> TokenBytes(std::string_view bytes, const VoiceOutline& voice,
                                    const Token& token) {
  std::vector<std::size_t> out;
  // The reader ends just past the token and skips line ends, so a "C#" split over two lines gives
  // two offsets.
  Reader r(bytes, token.first, std::min(voice.end, token.last + 1), voice.eol);
  for (; !r.AtEnd(); r.Advance()) out.push_back(r.pos());
  return out;
}

}  // namespace quavlo::lsp
