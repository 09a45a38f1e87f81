// SPDX-License-Identifier: MIT
// What an editor asks of a song as written: hover text, definitions, references, the
// sections and voices, the kinds of its characters, fixes and completions. Places are byte
// offsets of the file's Windows-1252 bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/song_outline.h"

namespace quavlo::lsp {

struct ByteRange {
  std::size_t begin = 0;
  std::size_t end = 0;  // past the last byte
};

struct HoverText {
  ByteRange range;
  std::string markdown;
};

// What the character at offset is: the command from the command table, how its operand
// reads (lengths in ticks and milliseconds at the tempo in force), the note a letter plays
// (octave and transpositions in force), a macro reference's text.
std::optional<HoverText> HoverAt(std::string_view bytes, const Outline& outline,
                                 std::size_t offset);

// Where the passage that the token at offset goes to is written: a "W"'s "Q", a macro
// reference's section or voice, a loop end's start.
std::vector<ByteRange> DefinitionsAt(std::string_view bytes, const Outline& outline,
                                     std::size_t offset);

// Every place that goes to the same passage as the token at offset (the "W"s of its label
// and the "Q"s, the references to a section or voice).
std::vector<ByteRange> ReferencesAt(std::string_view bytes, const Outline& outline,
                                    std::size_t offset, bool withDefinition);

// The kinds of the characters, in file order, for highlighting.
enum class TokenKind { kCommand, kOperand, kNote, kSeparator, kMacro, kTitle, kMessage };
inline constexpr const char* kTokenKindNames[] = {"keyword", "number",  "variable", "operator",
                                                  "macro",   "comment", "string"};
struct KindRange {
  std::size_t begin;
  std::size_t end;
  TokenKind kind;
};
// Calls onRange for each, up to limit of them.
void ForEachKindRange(std::string_view bytes, const Outline& outline, std::size_t limit,
                      const std::function<void(const KindRange&)>& onRange);

// A check message's "did you mean": the replacement of written text at the message's place.
struct Fix {
  ByteRange range;
  std::string text;
};
std::optional<Fix> FixOf(std::string_view bytes, std::size_t at, const std::string& message);

// The commands of the command table, for completion.
struct CommandHelp {
  char ch;
  std::string meaning;  // from the command table
  int width;            // operand characters
};
std::vector<CommandHelp> CommandHelps();

}  // namespace quavlo::lsp
