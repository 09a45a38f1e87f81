// SPDX-License-Identifier: MIT
// Where each character of a loaded voice came from, through the macros.
#include "song/text_origins.h"

#include <algorithm>

namespace quavlo {

namespace {
// The space in front of an inserted text and the four behind it.
constexpr std::int32_t kLeading = 1;
constexpr std::int32_t kAdded = 5;
}  // namespace

void TextOrigins::Insert(std::vector<Node>& level, std::int32_t at, std::int32_t removed,
                         std::int32_t inserted, Node node) {
  const std::int32_t delta = inserted - removed;
  std::size_t i = 0;
  while (i < level.size() && level[i].begin + level[i].length <= at) ++i;
  if (i < level.size() && level[i].begin <= at) {
    // The reference lay in inserted text: the replacement goes inside it.
    Node& outer = level[i];
    Insert(outer.children, at - outer.begin - kLeading, removed, inserted, std::move(node));
    outer.length += delta;
    ++i;
  } else {
    node.begin = at;
    node.length = inserted;
    node.removed = removed;
    level.insert(level.begin() + static_cast<std::ptrdiff_t>(i), std::move(node));
    ++i;
  }
  // Later siblings move by the net change: a 4-character "!T01" replaced by a two-character source
  // takes 7 characters, so they start 3 further on.
  for (; i < level.size(); ++i) level[i].begin += delta;
}

std::vector<TextOrigins::Replacement> TextOrigins::Replacements() const {
  std::vector<Replacement> out;
  out.reserve(nodes_.size());
  for (const Node& n : nodes_) out.push_back({n.begin, n.reference, n.source});
  return out;
}

void TextOrigins::Replace(std::int32_t at, std::int32_t removed, std::int32_t inserted,
                          std::string reference, Source source, const TextOrigins* sourceOrigins) {
  Node node;
  node.reference = std::move(reference);
  node.source = source;
  // A snapshot: replacements noted later in the source voice do not reach this copy.
  if (sourceOrigins) node.children = sourceOrigins->nodes_;
  Insert(nodes_, at, removed, inserted, std::move(node));
}

TextOrigins::Origin TextOrigins::Find(std::int32_t offset, Source self) const {
  Origin out;
  const std::vector<Node>* level = &nodes_;
  Source in = self;
  std::int32_t at = offset;
  for (;;) {
    // The replacements before the character moved it by what they added.
    std::int32_t growth = 0;
    const Node* inside = nullptr;
    for (const Node& n : *level) {
      if (n.begin > at) break;
      if (n.begin + n.length <= at) {
        growth += n.length - n.removed;
        continue;
      }
      inside = &n;
      break;
    }
    if (!inside) {
      out.written = in;
      out.offset = at - growth;
      break;
    }
    const std::int32_t body = at - inside->begin - kLeading;
    // For a two-character source the length is 7: bodies 0 and 1 are its text, -1 and 2 to 5 the
    // added spaces.
    if (body < 0 || body >= inside->length - kAdded) {
      out.written = in;
      out.offset = inside->begin - growth;
      out.addedSpace = true;
      break;
    }
    out.chain.push_back({inside->reference, in, inside->begin - growth});
    level = &inside->children;
    in = inside->source;
    at = body;
  }
  // The descent collected the outermost reference first.
  std::reverse(out.chain.begin(), out.chain.end());
  return out;
}

}  // namespace quavlo
