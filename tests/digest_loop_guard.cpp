// SPDX-License-Identifier: MIT
// The plainest loop guard, for the tests to check the engine's against.
#include "tests/digest_loop_guard.h"

#include <algorithm>
#include <span>
#include <string>
#include <type_traits>

#include "song/song_error.h"

namespace quavlo::test {

namespace {

// The fields of a state as little-endian bytes, one after the other, with no padding.
template <std::size_t N>
class Bytes {
 public:
  // The low `bytes` bytes of x, the lowest first.
  void PutInt(std::int64_t x, std::size_t bytes) {
    const auto u = static_cast<std::uint64_t>(x);
    // Going through the unsigned type keeps the two's complement pattern: -2 in 4 bytes is FE FF
    // FF FF. N must leave room for all that is put in.
    for (std::size_t i = 0; i < bytes; ++i) buf_[n_++] = static_cast<std::uint8_t>(u >> (8 * i));
  }
  void Put(const Digest128& d) {
    std::copy(d.begin(), d.end(), buf_.begin() + static_cast<std::ptrdiff_t>(n_));
    n_ += d.size();
  }
  std::span<const std::uint8_t> View() const { return {buf_.data(), n_}; }

 private:
  std::array<std::uint8_t, N> buf_{};
  std::size_t n_ = 0;
};

// Byte 0 ends up lowest, so it decides the slot under a small mask: a first byte of 0x45 with mask
// 63 gives slot 5.
std::size_t SlotOf(const Digest128& d) {
  std::uint64_t x = 0;
  for (int i = 7; i >= 0; --i) x = (x << 8) | d[static_cast<std::size_t>(i)];
  return static_cast<std::size_t>(x);
}

}  // namespace

void DigestLoopGuard::DigestSet::Clear() {
  slots_.clear();
  size_ = 0;
  hasZero_ = false;
}

bool DigestLoopGuard::DigestSet::Insert(const Digest128& d) {
  // An all-zero digest would look like a free slot, so a flag holds it and size_ leaves it out.
  if (d == Digest128{}) {
    const bool fresh = !hasZero_;
    hasZero_ = true;
    return fresh;
  }
  // At most half the slots are filled, so the probe below always meets a free one. With 64 slots,
  // the 33rd digest grows the table (66 > 64). An empty table grows here too, before the mask is
  // taken from its size.
  if ((size_ + 1) * 2 > slots_.size()) Grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = SlotOf(d) & mask;; i = (i + 1) & mask) {
    if (slots_[i] == d) return false;
    if (slots_[i] == Digest128{}) {
      slots_[i] = d;
      ++size_;
      return true;
    }
  }
}

void DigestLoopGuard::DigestSet::Grow() {
  // Sizes go 64, 128, 256 and so on: the masks work only with powers of two.
  std::vector<Digest128> old(std::max<std::size_t>(64, slots_.size() * 2));
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Digest128& d : old) {
    if (d == Digest128{}) continue;
    // Slots depend on the mask, so each digest is placed anew. They are distinct already, hence no
    // check for equals, and size_ stays.
    std::size_t i = SlotOf(d) & mask;
    while (slots_[i] != Digest128{}) i = (i + 1) & mask;
    slots_[i] = d;
  }
}

void DigestLoopGuard::Begin() {
  seen_.Clear();
  labelsKnown_ = false;
}

Digest128 DigestLoopGuard::StateDigest(const CommandContext& ctx) {
  const VoiceState& v = ctx.voice;
  // Comparing the tables spares a hash when the labels are unchanged.
  if (!labelsKnown_ || labels_ != v.labels) {
    Bytes<sizeof(std::int32_t) * 256> labels;
    for (std::int32_t x : v.labels) labels.PutInt(x, sizeof x);
    labelsDigest_ = Blake2b128(labels.View());
    labels_ = v.labels;
    labelsKnown_ = true;
  }
  // Every field of the voice, and the song-wide values that its commands set, from the lists
  // that declare them.
  Bytes<sizeof(VoiceState) + sizeof(PlayerState)> s;
  const auto put = [&](const auto& field) {
    using T = std::remove_cvref_t<decltype(field)>;
    if constexpr (std::is_same_v<T, LabelTable>) {
      s.Put(labelsDigest_);
    } else {
      // A new field of another type stops the build here instead of being left out of the digest.
      static_assert(std::is_integral_v<T>, "a field the digest cannot take yet");
      s.PutInt(static_cast<std::int64_t>(field), sizeof(T));
    }
  };
#define QUAVLO_PUT_VOICE(type, name) put(v.name);
// Values that something other than commands changes stay out, so they cannot make two equal states
// look different.
#define QUAVLO_PUT_PLAYER(type, name, by) \
  if constexpr (ChangedBy::by == ChangedBy::kCommands) put(p.name);
  const PlayerState& p = ctx.seq.state.player;
  QUAVLO_VOICE_STATE_FIELDS(QUAVLO_PUT_VOICE)
  QUAVLO_PLAYER_STATE_FIELDS(QUAVLO_PUT_PLAYER)
#undef QUAVLO_PUT_VOICE
#undef QUAVLO_PUT_PLAYER
  return Blake2b128(s.View());
}

// A state seen before in the same read would lead to the same jumps again, without end.
void DigestLoopGuard::AfterJump(const CommandContext& ctx) {
  if (!seen_.Insert(StateDigest(ctx))) {
    throw SongError("the voice loops without waiting");
  }
}

}  // namespace quavlo::test
