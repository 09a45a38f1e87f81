// SPDX-License-Identifier: MIT
// The song file as written, read for an editor: the title, the sections and voices with their
// places in the file, and each voice's commands as the sequencer reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quavlo::lsp {

// One command of a voice as written. Offsets are those of the file's bytes; a command and
// its operand may go on past a line end, which the song text does not hold.
struct Token {
  enum class Kind : std::uint8_t { kCommand, kNote, kMacro, kMessage };
  Kind kind = Kind::kCommand;
  char cmd = 0;              // upper case; a note's letter; a macro's or message's letter after "!"
  char accidental = 0;       // a note's "#", "+" or "-"
  std::int8_t width = 0;     // the operand's characters
  std::int32_t value = -1;   // the operand read as the sequencer reads it (two-digit part)
  std::int32_t value2 = -1;  // "!Xssvv": the voice
  std::size_t first = 0;     // the command's character ("!" for a macro or message)
  std::size_t operand = 0;   // the operand's first character (after the command's letter)
  std::size_t last = 0;      // the token's last character
  std::string Spelled(std::string_view bytes) const;  // as read: "L18", "C#", "!X0001"
};

struct VoiceOutline {
  int section = 0;
  int voice = 0;
  std::size_t begin = 0;  // the first byte of its text in the file
  std::size_t end = 0;    // past its last byte (at its separator or the file's end)
  char eol = '\r';        // the file's line end
  int lastTempo = -1;     // the last "T" written in it, or -1
  int lastGlobal = -1;    // the last "U"
  struct Label {
    int label;
    std::size_t at;
  };
  std::vector<Label> labels;  // its "Q"s
  std::vector<Token> macros;  // its "!P", "!T", "!X" references
};

struct SectionOutline {
  int section = 0;
  std::size_t begin = 0;  // just after the separator before it (after the title line)
  std::size_t end = 0;    // at its separator, or the file's end
  std::vector<VoiceOutline> voices;
};

struct Outline {
  std::size_t titleEnd = 0;  // the title's bytes end here (its line end follows)
  std::vector<SectionOutline> sections;
  const VoiceOutline* VoiceAt(std::size_t offset) const;
  const SectionOutline* SectionAt(std::size_t offset) const;
  const VoiceOutline* Voice(int section, int voice) const;
};

// Reads the file's Windows-1252 bytes (as the editor holds them) as the loader splits them,
// up to 256 sections of 64 voices.
Outline ReadOutline(std::string_view bytes);

// Every command of the voice in the order the sequencer reads its text from the start; the
// callback returns false to stop.
void ForEachToken(std::string_view bytes, const VoiceOutline& voice,
                  const std::function<bool(const Token&)>& onToken);

// The token that covers a byte, if any (kind set, first <= at <= last); false when none.
bool TokenAt(std::string_view bytes, const VoiceOutline& voice, std::size_t at, Token& out);

// The file offsets of a token's characters, in order (line ends left out).
std::vector<std::size_t> TokenBytes(std::string_view bytes, const VoiceOutline& voice,
                                    const Token& token);

}  // namespace quavlo::lsp
