// SPDX-License-Identifier: MIT
// An editor's text and the song bytes it stands for: Windows-1252, lines, and the editor's
// UTF-16 or UTF-8 columns.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quavlo::lsp {

// How the editor counts a column: UTF-16 code units (the protocol's default) or UTF-8 bytes.
enum class PositionEncoding { kUtf16, kUtf8 };

struct Position {
  int line = 0;       // from 0
  int character = 0;  // in the editor's units, from 0
};

// The starts of the lines of a text, as the editor counts them: a line ends at CR LF, CR or
// LF, as the song check counts lines too.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text);
  int LineCount() const { return static_cast<int>(starts_.size()); }
  std::size_t Start(int line) const;  // the text's size past the last line
  // The end of the line's text, before its line end.
  std::size_t End(int line) const;
  int LineOf(std::size_t offset) const;

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
};

// Windows-1252 as the file holds it: every byte has its character (the five bytes that name
// none stand for the C1 controls U+0081, U+008D, U+008F, U+0090 and U+009D), so a text of
// those characters and its bytes correspond one to one.
std::optional<char> Windows1252Byte(char32_t c);
// The UTF-8 text of Windows-1252 bytes, one character a byte.
std::string Utf8OfWindows1252(std::string_view bytes);

// One UTF-8 character at text[at]: its code point and length; a byte that starts no valid
// character counts as one character of its own (U+FFFD).
char32_t DecodeUtf8(std::string_view text, std::size_t at, std::size_t& length);

// An editor's document: its UTF-8 text (as the protocol carries it) and the song bytes.
class Document {
 public:
  explicit Document(std::string text);
  const std::string& text() const { return text_; }
  // The Windows-1252 bytes, one a character; a character without a Windows-1252 form is "?"
  // here (and encodable() is false: the file cannot be saved as the player reads it).
  const std::string& bytes() const { return bytes_; }
  bool encodable() const { return encodable_; }
  const LineIndex& byteLines() const { return byteLines_; }

  // A byte offset of bytes() as an editor position, and back (clamped to the line's end).
  Position PositionOfByte(std::size_t offset, PositionEncoding encoding) const;
  std::size_t ByteOfPosition(Position p, PositionEncoding encoding) const;
  // The same for an offset of text() (UTF-8).
  Position PositionOfText(std::size_t offset, PositionEncoding encoding) const;
  std::size_t TextOfPosition(Position p, PositionEncoding encoding) const;
  // A line and column (bytes from 1) of the check in the song bytes, as a position.
  Position PositionOfCheck(int line, int column, PositionEncoding encoding) const;
  // A line and column (characters from 1, as the check counts a text it cannot read as
  // Windows-1252) of text(), as a position.
  Position PositionOfTextColumn(int line, int column, PositionEncoding encoding) const;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Replaces the text between two positions (an editor's change).
  static std::string Edited(const std::string& text, Position from, Position to,
                            std::string_view with, PositionEncoding encoding);

 private:
  std::string text_;
  std::string bytes_;
  bool encodable_ = true;
  LineIndex textLines_;
  LineIndex byteLines_;
};

// The editor's units of the first characters of a UTF-8 line: chars characters, or (with
// units) the characters that units cover.
int UnitsOfCharacters(std::string_view line, std::size_t chars, PositionEncoding encoding);
std::size_t CharactersOfUnits(std::string_view line, int units, PositionEncoding encoding,
                              std::size_t* bytes = nullptr);

}  // namespace quavlo::lsp
