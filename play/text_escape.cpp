// SPDX-License-Identifier: MIT
// Song text in the trace and in messages: Windows-1252 to UTF-8, with escapes.
#include "play/text_escape.h"

#include <cstdint>
#include <cstdio>

namespace quavlo {

namespace {
// U+20AC ... for 0x80 to 0x9F; 0 where the code page has no character.
constexpr std::uint16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::uint32_t CodePoint(unsigned char b) {
  if (b >= 0x80 && b < 0xA0 && kHigh[b - 0x80] != 0) return kHigh[b - 0x80];
  return b;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendHex(std::string& out, std::uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(v & 0xFF));
  out += buf;
}

bool IsControl(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
}

// The embeddings, overrides and isolates, which reorder the text after them on a terminal
// (a name could show as another one).
bool IsBidiControl(std::uint32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// The length of the well-formed UTF-8 sequence at the start of text and its code point; 0
// for a stray continuation byte, a truncated or overlong sequence, a surrogate or a code
// point past U+10FFFF.
std::size_t DecodeUtf8(std::string_view text, std::uint32_t& cp) {
  const auto b = static_cast<unsigned char>(text[0]);
  std::size_t len = 0;
  if (b < 0x80) {
    cp = b;
    return 1;
  } else if (b >= 0xC2 && b < 0xE0) {
    cp = b & 0x1Fu;
    len = 2;
  } else if (b >= 0xE0 && b < 0xF0) {
    cp = b & 0x0Fu;
    len = 3;
  } else if (b >= 0xF0 && b < 0xF5) {
    cp = b & 0x07u;
    len = 4;
  } else {
    return 0;
  }
  if (text.size() < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3Fu);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp < 0xE000)) {
    return 0;
  }
  return len;
}
}  // namespace

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) AppendUtf8(out, CodePoint(static_cast<unsigned char>(c)));
  return out;
}

std::string EscapeSongText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const std::uint32_t cp = CodePoint(static_cast<unsigned char>(c));
    if (cp == '\\') {
      out += "\\\\";
    } else if (IsControl(cp)) {
      AppendHex(out, cp);
    } else {
      AppendUtf8(out, cp);
    }
  }
  return out;
}

namespace {
std::string EscapeUtf8Text(std::string_view text, bool escapeBackslash) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\\' && escapeBackslash) {
      out += "\\\\";
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t len = DecodeUtf8(text.substr(i), cp);
    if (len == 0) {
      AppendHex(out, b);  // no UTF-8: shown as its byte, never sent to the terminal as it is
      ++i;
    } else if (IsControl(cp)) {
      AppendHex(out, cp);
      i += len;
    } else if (IsBidiControl(cp)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
      out += buf;
      i += len;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}
}  // namespace

std::string EscapeUtf8(std::string_view text) {
  return EscapeUtf8Text(text, true);
}

std::string EscapeControls(std::string_view text) {
  return EscapeUtf8Text(text, false);
}

}  // namespace quavlo
