// SPDX-License-Identifier: MIT
// Where each character of a loaded voice came from, through the macros.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quavlo {

// Where the characters of one loaded voice came from. The macro passes note each replacement
// they make in the voice's text; a voice with no note is its piece as written (upper-cased)
// followed by the padding. The song check uses it to point at the file and to name the chain
// of references that brought a character.
class TextOrigins {
 public:
  // A voice's piece as written in the file: section and voice number.
  struct Source {
    int section = -1;
    int voice = -1;
  };

  // At offset `at` of the text as it is now, a reference of `removed` characters was replaced
  // by `inserted` characters: one space, the text of `source`, four spaces. `sourceOrigins`
  // holds the replacements already made in the inserted text (nullptr: it is the piece as
  // written). Replacements are noted in the order they are made, each in the coordinates that
  // the ones before it left.
  void Replace(std::int32_t at, std::int32_t removed, std::int32_t inserted, std::string reference,
               Source source, const TextOrigins* sourceOrigins);

  // One reference of a chain: its text, and where it stands in a piece as written.
  struct Step {
    std::string reference;
    Source in;
    std::int32_t offset = 0;
  };
  struct Origin {
    Source written;           // the piece as written that holds the character
    std::int32_t offset = 0;  // the character's offset there
    bool addedSpace = false;  // a space a replacement added: offset is that of its reference
    std::vector<Step> chain;  // the references that brought the character, innermost first
  };
  // The origin of the character at offset of the voice `self`.
  Origin Find(std::int32_t offset, Source self) const;

  bool empty() const { return nodes_.empty(); }

  // A replacement made in the voice's own text (not inside text it inserted): where the
  // inserted text starts now, the reference and what it named.
  struct Replacement {
    std::int32_t at = 0;
    std::string reference;
    Source source;
  };
  std::vector<Replacement> Replacements() const;

 private:
  struct Node {
    std::int32_t begin = 0;   // in the coordinates of the text it lies in
    std::int32_t length = 0;  // as it is now, the replacements inside it included
    std::int32_t removed = 0;
    std::string reference;
    Source source;
    std::vector<Node> children;  // in the coordinates of the inserted source text
  };
  static void Insert(std::vector<Node>& level, std::int32_t at, std::int32_t removed,
                     std::int32_t inserted, Node node);

  std::vector<Node> nodes_;  // in text order
};

}  // namespace quavlo
