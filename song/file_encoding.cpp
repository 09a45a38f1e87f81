// SPDX-License-Identifier: MIT
// How the bytes of a song file are read: Windows-1252, or UTF-8 with its mark.
#include "song/file_encoding.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

namespace quavlo {

FileTextError::FileTextError(const std::string& reason, int line, int column)
    : SongError(reason), line_(line), column_(column) {}

// A single CR at any place decides for the whole file, even if its other lines end in LF.
char LineEndOf(std::string_view bytes) {
  return bytes.find('\r') == std::string_view::npos ? '\n' : '\r';
}

void LineAndColumn(std::string_view bytes, std::size_t at, int& line, int& column) {
  line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < at && i < bytes.size(); ++i) {
    const bool crlf = bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n';
    if ((bytes[i] == '\r' && !crlf) || bytes[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  column = static_cast<int>(at - lineStart + 1);
}

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The code points of the bytes 80 to 9F in Windows-1252; 0 where the byte has none.
constexpr std::array<std::uint16_t, 32> kHighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The code point of the UTF-8 sequence at bytes[at], and its length; length 0 when the bytes
// there are not UTF-8 (a stray continuation byte, a short, overlong or surrogate sequence).
std::uint32_t NextCodePoint(std::string_view bytes, std::size_t at, std::size_t& length) {
  const auto b0 = static_cast<unsigned char>(bytes[at]);
  // Stays 0 on each failing return, which tells a failure from a NUL byte: both return 0, but NUL
  // has length 1.
  length = 0;
  std::size_t n = 0;
  std::uint32_t cp = 0;
  std::uint32_t least = 0;
  if (b0 < 0x80) {
    length = 1;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, least = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, least = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (at + n > bytes.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(bytes[at + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // least is the smallest value that needs n bytes, so C0 80, which decodes to 0, is refused as
  // overlong. C3 BE gives 3 * 64 + 0x3E = 0xFE and passes.
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  length = n;
  return cp;
}

// The Windows-1252 byte of a code point, or -1. The five bytes that Windows-1252 leaves
// without a character (81, 8D, 8F, 90, 9D) come back from the code points of the same
// number, which is how they read as Latin-1 and how a file saved from the player's own
// "\x81" gets them: a song that plays can be saved as UTF-8 and read again.
int Windows1252Of(std::uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  if (cp < 0xA0 && kHighControls[cp - 0x80] == 0) return static_cast<int>(cp);
  for (std::size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] != 0 && kHighControls[i] == cp) return static_cast<int>(0x80 + i);
  }
  return -1;
}

// Line and column of the byte at, in the text that starts at start (after the UTF-8 mark):
// columns count characters (UTF-8 sequences), as an editor shows them.
void CharacterPlace(std::string_view bytes, std::size_t start, std::size_t at, int& line,
                    int& column) {
  const std::string_view text = bytes.substr(start);
  const std::size_t offset = at - start;
  LineAndColumn(text, offset, line, column);
  const std::size_t lineStart = offset - static_cast<std::size_t>(column - 1);
  column = 1;
  for (std::size_t i = lineStart; i < offset; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
}

bool IsUtf8(std::string_view bytes) {
  for (std::size_t at = 0, n = 0; at < bytes.size(); at += n) {
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      n = 1;
      continue;
    }
    NextCodePoint(bytes, at, n);
    if (n == 0) return false;
  }
  return true;
}

std::string ToWindows1252(std::string_view bytes, std::size_t start) {
  std::string out;
  out.reserve(bytes.size() - start);
  for (std::size_t at = start, n = 0; at < bytes.size(); at += n) {
    const std::uint32_t cp = NextCodePoint(bytes, at, n);
    int line = 0;
    int column = 0;
    if (n == 0) {
      CharacterPlace(bytes, start, at, line, column);
      throw FileTextError("the file is read as UTF-8, but the bytes here are not UTF-8", line,
                          column);
    }
    const int byte = Windows1252Of(cp);
    if (byte < 0) {
      CharacterPlace(bytes, start, at, line, column);
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
      throw FileTextError("the character " + std::string(code) + " (\"" +
                              std::string(bytes.substr(at, n)) +
                              "\") has no Windows-1252 form, and song text is Windows-1252",
                          line, column);
    }
    out += static_cast<char>(byte);
  }
  return out;
}

}  // namespace

DecodedFile DecodeSongFile(std::string_view bytes, FileEncoding encoding) {
  DecodedFile out;
  const bool marked = bytes.substr(0, kUtf8Mark.size()) == kUtf8Mark;
  if (marked || encoding == FileEncoding::kUtf8) {
    out.converted = ToWindows1252(bytes, marked ? kUtf8Mark.size() : 0);
    return out;
  }
  // As Windows-1252 a "þ" is the byte FE; C3 BE in the song text separates nothing.
  const std::size_t title = std::min(bytes.find(LineEndOf(bytes)), bytes.size());
  const std::size_t first = bytes.find("\xC3\xBE", title);
  if (first == std::string_view::npos) return out;
  std::size_t count = 0;
  for (std::size_t at = first; at != std::string_view::npos; at = bytes.find("\xC3\xBE", at + 2)) {
    ++count;
  }
  FileNotice n;
  LineAndColumn(bytes, first, n.line, n.column);
  n.message =
      "the bytes C3 BE are \"\xC3\xBE\" in UTF-8, but song files are read as Windows-1252, "
      "where the section separator is the byte FE: no section starts here";
  if (count > 1) n.message += " (" + std::to_string(count) + " places)";
  n.message += "; save the file as Windows-1252";
  if (IsUtf8(bytes)) n.message += ", " + std::string(kReadItAsUtf8);
  out.warning = std::move(n);
  return out;
}

}  // namespace quavlo
