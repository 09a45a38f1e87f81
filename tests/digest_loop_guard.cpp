// SPDX-License-Identifier: MIT
// The plainest loop guard, for the tests to check the engine's against.
#include "tests/digest_loop_guard.h"

#include <algorithm>
#include <span>
#include <string>

#include "song/song_error.h"

namespace quavlo::test {

namespace {

// The fields of a state as little-endian bytes, one after the other, with no padding.
template <std::size_t N>
class Bytes {
 public:
  void Put32(std::int32_t x) {
    const auto u = static_cast<std::uint32_t>(x);
    for (int i = 0; i < 4; ++i) buf_[n_++] = static_cast<std::uint8_t>(u >> (8 * i));
  }
  void Put16(std::int16_t x) {
    const auto u = static_cast<std::uint16_t>(x);
    buf_[n_++] = static_cast<std::uint8_t>(u);
    buf_[n_++] = static_cast<std::uint8_t>(u >> 8);
  }
  void PutFlag(bool x) { buf_[n_++] = x ? 1 : 0; }
  void Put(const Digest128& d) {
    std::copy(d.begin(), d.end(), buf_.begin() + static_cast<std::ptrdiff_t>(n_));
    n_ += d.size();
  }
  std::span<const std::uint8_t> View() const { return {buf_.data(), n_}; }

 private:
  std::array<std::uint8_t, N> buf_{};
  std::size_t n_ = 0;
};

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
  if (d == Digest128{}) {
    const bool fresh = !hasZero_;
    hasZero_ = true;
    return fresh;
  }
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
  std::vector<Digest128> old(std::max<std::size_t>(64, slots_.size() * 2));
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Digest128& d : old) {
    if (d == Digest128{}) continue;
    std::size_t i = SlotOf(d) & mask;
    while (slots_[i] != Digest128{}) i = (i + 1) & mask;
    slots_[i] = d;
  }
}

void DigestLoopGuard::Begin() {
  seen_.Clear();
  jumps_ = 0;
  labelsKnown_ = false;
}

Digest128 DigestLoopGuard::StateDigest(const CommandContext& ctx) {
  const VoiceState& v = ctx.voice;
  if (!labelsKnown_ || labels_ != v.labels) {
    Bytes<sizeof(std::int32_t) * 256> labels;
    for (std::int32_t x : v.labels) labels.Put32(x);
    labelsDigest_ = Blake2b128(labels.View());
    labels_ = v.labels;
    labelsKnown_ = true;
  }
  // Every field of the voice, and the song-wide values that its commands read or set.
  Bytes<128> s;
  s.Put32(v.pos);
  s.Put32(v.wait);
  s.Put32(v.gate);
  s.Put32(v.gateTime);
  s.Put32(v.length);
  s.Put32(v.octave);
  s.Put32(v.transpose);
  s.Put32(v.channel);
  s.Put32(v.velocity);
  s.Put32(v.controller);
  s.Put32(v.noteChannel);
  s.Put32(v.lastNote);
  s.PutFlag(v.loopActive);
  s.Put32(v.loopCount);
  s.Put32(v.loopStart);
  s.PutFlag(v.loop2Active);
  s.Put32(v.loop2Count);
  s.Put32(v.loop2Start);
  s.Put(labelsDigest_);
  s.PutFlag(v.inCall);
  s.Put32(v.returnPos);
  s.Put16(v.bend);
  s.Put16(v.bendTarget);
  s.Put16(v.bendStep);
  s.Put16(v.bendDelay);
  s.Put16(v.slideDelay);
  s.Put16(v.slideTime);
  s.PutFlag(v.keepBend);
  const PlayerState& p = ctx.seq.state.player;
  s.Put32(p.tempo);
  s.Put32(p.globalTranspose);
  s.PutFlag(p.needsNewerVersion);
  return Blake2b128(s.View());
}

void DigestLoopGuard::AfterJump(const CommandContext& ctx) {
  if (++jumps_ > LoopGuard::kMaxJumpsPerRead) {
    throw SongError("the voice jumps more than " + std::to_string(LoopGuard::kMaxJumpsPerRead) +
                    " times without waiting");
  }
  if (!seen_.Insert(StateDigest(ctx))) {
    throw SongError("the voice loops without waiting");
  }
}

}  // namespace quavlo::test
