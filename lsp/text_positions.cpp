// SPDX-License-Identifier: MIT
// Windows-1252, the editor's lines and its UTF-16 or UTF-8 columns.
#include "lsp/text_positions.h"

#include <algorithm>
#include <array>

namespace quavlo::lsp {

namespace {

// The characters of the bytes 80 to 9F; the rest are their own code points.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Takes an unsigned char because a plain char may be signed, and a negative value would miss the
// range test. 0x80 gives kHigh[0], U+20AC, while 0xE9 falls outside the table and stays U+00E9.
char32_t CharOfByte(unsigned char b) {
  return b >= 0x80 && b <= 0x9F ? kHigh[b - 0x80u] : b;
}

// Does not check c for surrogates or values above U+10FFFF. U+20AC takes the three-byte branch and
// becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// In UTF-8 the units are the bytes the character occupies in the text, not those its code point
// would need: a broken byte decoded as U+FFFD counts 1, not 3.
int UnitsOf(char32_t c, std::size_t utf8Length, PositionEncoding encoding) {
  if (encoding == PositionEncoding::kUtf8) return static_cast<int>(utf8Length);
  return c >= 0x10000 ? 2 : 1;
}

}  // namespace

LineIndex::LineIndex(std::string_view text) : text_(text) {
  starts_.push_back(0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      // Stepping over the LF makes CR LF one line end instead of two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      starts_.push_back(i + 1);
    } else if (text[i] == '\n') {
      starts_.push_back(i + 1);
    }
  }
}

std::size_t LineIndex::Start(int line) const {
  if (line < 0) return 0;
  if (static_cast<std::size_t>(line) >= starts_.size()) return text_.size();
  return starts_[static_cast<std::size_t>(line)];
}

std::size_t LineIndex::End(int line) const {
  if (line < 0) return 0;
  // The last line has no next start to work back from, and no line end to strip.
  if (static_cast<std::size_t>(line) + 1 >= starts_.size()) return text_.size();
  std::size_t end = starts_[static_cast<std::size_t>(line) + 1];
  // Stripping LF and then CR handles all three line ends. It cannot eat into the line's own text,
  // since a CR there would have ended the line earlier.
  if (end > 0 && text_[end - 1] == '\n') --end;
  if (end > 0 && text_[end - 1] == '\r') --end;
  return end;
}

int LineIndex::LineOf(std::size_t offset) const {
  const auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
  return static_cast<int>(it - starts_.begin()) - 1;
}

// The table is searched for the rest, so U+20AC gives 0x80, while U+0085, which is not in it,
// gives nullopt.
std::optional<char> Windows1252Byte(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (std::size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] == c) return static_cast<char>(0x80 + i);
  }
  return std::nullopt;
}

std::string Utf8OfWindows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char b : bytes) AppendUtf8(out, CharOfByte(static_cast<unsigned char>(b)));
  return out;
}

// The caller must ensure that at is inside the text.
char32_t DecodeUtf8(std::string_view text, std::size_t at, std::size_t& length) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  // Set before any check, so that each failing return moves the caller on by exactly one byte and
  // its loop always ends.
  length = 1;
  if (b0 < 0x80) return b0;
  const std::size_t need = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
  if (need == 0 || (b0 >= 0xE0 && b0 < 0xF0 && need != 3) || at + need > text.size()) {
    return 0xFFFD;
  }
  char32_t c = need == 2 ? b0 & 0x1Fu : need == 3 ? b0 & 0x0Fu : b0 & 0x07u;
  for (std::size_t i = 1; i < need; ++i) {
    const auto b = static_cast<unsigned char>(text[at + i]);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (b & 0x3Fu);
  }
  // Rejects overlong forms: E0 80 80 has the shape of three bytes but decodes to 0, below 0x800.
  // The next test also refuses surrogates, such as ED A0 80 for U+D800.
  const char32_t least = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  length = need;
  return c;
}

// Stops at the end of the line when chars is larger than the line. For an "a" and a character
// above U+FFFF, two characters are 3 units in UTF-16 and 5 in UTF-8.
int UnitsOfCharacters(std::string_view line, std::size_t chars, PositionEncoding encoding) {
  int units = 0;
  std::size_t at = 0;
  for (std::size_t n = 0; n < chars && at < line.size(); ++n) {
    std::size_t length = 0;
    const char32_t c = DecodeUtf8(line, at, length);
    units += UnitsOf(c, length, encoding);
    at += length;
  }
  return units;
}

// The inverse of UnitsOfCharacters, clamped to the line's end. With "a", a four-byte character and
// "b", 3 UTF-16 units cover 2 characters and 5 bytes; 2 units cover only the "a".
std::size_t CharactersOfUnits(std::string_view line, int units, PositionEncoding encoding,
                              std::size_t* bytes) {
  std::size_t chars = 0;
  std::size_t at = 0;
  int seen = 0;
  while (at < line.size()) {
    std::size_t length = 0;
    const char32_t c = DecodeUtf8(line, at, length);
    const int u = UnitsOf(c, length, encoding);
    // A position inside a character (between the halves of a surrogate pair) counts as its
    // start.
    if (seen + u > units) break;
    seen += u;
    at += length;
    ++chars;
  }
  if (bytes) *bytes = at;
  return chars;
}

// textLines_ views the member text_, not the parameter, and relies on text_ being declared before
// it. Each decoded character adds exactly one byte to bytes_, so a character count within a line
// is also a byte count there. CR and LF map to themselves and nothing else maps to them, so line n
// is the same line in both indexes.
Document::Document(std::string text)
    : text_(std::move(text)), textLines_(text_), byteLines_(std::string_view()) {
  bytes_.reserve(text_.size());
  for (std::size_t at = 0; at < text_.size();) {
    std::size_t length = 0;
    const char32_t c = DecodeUtf8(text_, at, length);
    const std::optional<char> b = Windows1252Byte(c);
    if (!b) encodable_ = false;
    bytes_ += b ? *b : '?';
    at += length;
  }
  // Indexed only now, because the view must cover the finished bytes_.
  byteLines_ = LineIndex(bytes_);
}

Position Document::PositionOfByte(std::size_t offset, PositionEncoding encoding) const {
  offset = std::min(offset, bytes_.size());
  const int line = byteLines_.LineOf(offset);
  // One byte is one character, so this difference can be counted off in the UTF-8 line. For a line
  // of U+00E9, U+20AC and "x", byte 2 is column 2 in UTF-16 and 5 in UTF-8.
  const std::size_t chars = offset - byteLines_.Start(line);
  const std::size_t start = textLines_.Start(line);
  const std::string_view textLine(text_.data() + start, textLines_.End(line) - start);
  return {line, UnitsOfCharacters(textLine, chars, encoding)};
}

std::size_t Document::ByteOfPosition(Position p, PositionEncoding encoding) const {
  if (p.line >= byteLines_.LineCount()) return bytes_.size();
  const int line = std::max(p.line, 0);
  const std::size_t start = textLines_.Start(line);
  const std::string_view textLine(text_.data() + start, textLines_.End(line) - start);
  const std::size_t chars = CharactersOfUnits(textLine, std::max(p.character, 0), encoding);
  return byteLines_.Start(line) + chars;
}

Position Document::PositionOfText(std::size_t offset, PositionEncoding encoding) const {
  offset = std::min(offset, text_.size());
  const int line = textLines_.LineOf(offset);
  const std::size_t start = textLines_.Start(line);
  // The slice ends at the offset, so its whole length in units is the column.
  const std::string_view textLine(text_.data() + start, offset - start);
  return {line, UnitsOfCharacters(textLine, textLine.size(), encoding)};
}

std::size_t Document::TextOfPosition(Position p, PositionEncoding encoding) const {
  if (p.line >= textLines_.LineCount()) return text_.size();
  const int line = std::max(p.line, 0);
  const std::size_t start = textLines_.Start(line);
  const std::string_view textLine(text_.data() + start, textLines_.End(line) - start);
  std::size_t bytes = 0;
  CharactersOfUnits(textLine, std::max(p.character, 0), encoding, &bytes);
  return start + bytes;
}

Position Document::PositionOfCheck(int line, int column, PositionEncoding encoding) const {
  if (line < 1) return {0, 0};
  const int l = line - 1;
  const std::size_t start = byteLines_.Start(l);
  const std::size_t end = byteLines_.End(l);
  // Columns below 1 count as the first, and one past the line is held at its end so that it cannot
  // spill into the next line. A line past the last lands at the end of the text.
  return PositionOfByte(std::min(start + static_cast<std::size_t>(std::max(column - 1, 0)), end),
                        encoding);
}

Position Document::PositionOfTextColumn(int line, int column, PositionEncoding encoding) const {
  if (line < 1) return {0, 0};
  const std::size_t start = textLines_.Start(line - 1);
  const std::size_t end = textLines_.End(line - 1);
  // The check counts the columns of a text it cannot read as Windows-1252 in characters: step
  // over that many UTF-8 sequences.
  std::size_t at = start;
  // Takes column - 1 steps, each over a lead byte and its continuation bytes: after U+00E9 and
  // U+20AC, column 3 is 5 bytes into the line.
  for (int k = 1; k < column && at < end; ++k) {
    ++at;
    while (at < end && (static_cast<unsigned char>(text_[at]) & 0xC0) == 0x80) ++at;
  }
  return PositionOfText(at, encoding);
}

std::string Document::Edited(const std::string& text, Position from, Position to,
                             std::string_view with, PositionEncoding encoding) {
  const LineIndex lines(text);
  // Same mapping as TextOfPosition, made here on the bare string so that no Document has to be
  // built.
  auto offsetOf = [&](Position p) {
    if (p.line >= lines.LineCount()) return text.size();
    const std::size_t start = lines.Start(std::max(p.line, 0));
    const std::string_view line(text.data() + start, lines.End(std::max(p.line, 0)) - start);
    std::size_t bytes = 0;
    CharactersOfUnits(line, std::max(p.character, 0), encoding, &bytes);
    return start + bytes;
  };
  std::size_t a = offsetOf(from);
  std::size_t b = offsetOf(to);
  // Accepts the positions in either order; with a <= b the size below cannot wrap around. Equal
  // positions make a pure insertion.
  if (b < a) std::swap(a, b);
  std::string out;
  out.reserve(text.size() - (b - a) + with.size());
  out.append(text, 0, a);
  out.append(with);
  out.append(text, b, std::string::npos);
  return out;
}

}  // namespace quavlo::lsp
