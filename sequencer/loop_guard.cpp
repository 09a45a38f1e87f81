#include "sequencer/loop_guard.h"

#include <string>

#include <algorithm>

#include "song/song_error.h"

namespace quavlo {

namespace {

// BLAKE2b (RFC 7693), one-shot, for inputs below 2^64 bytes.

constexpr std::uint64_t kIv[8] = {
    0x6A09E667F3BCC908, 0xBB67AE8584CAA73B, 0x3C6EF372FE94F82B, 0xA54FF53A5F1D36F1,
    0x510E527FADE682D1, 0x9B05688C2B3E6C1F, 0x1F83D9ABFB41BD6B, 0x5BE0CD19137E2179,
};

constexpr std::uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

constexpr std::size_t kBlock = 128;

std::uint64_t Rotr(std::uint64_t x, int n) {
  return (x >> n) | (x << (64 - n));
}

std::uint64_t LoadLe64(const std::uint8_t* p) {
  std::uint64_t x = 0;
  for (int i = 7; i >= 0; --i) x = (x << 8) | p[i];
  return x;
}

inline void Mix(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d,
                std::uint64_t x, std::uint64_t y) {
  a = a + b + x;
  d = Rotr(d ^ a, 32);
  c = c + d;
  b = Rotr(b ^ c, 24);
  a = a + b + y;
  d = Rotr(d ^ a, 16);
  c = c + d;
  b = Rotr(b ^ c, 63);
}

// bytes: the count of input bytes up to the end of this block.
void Compress(std::uint64_t* h, const std::uint8_t* block, std::uint64_t bytes, bool last) {
  std::uint64_t m[16];
  for (std::size_t i = 0; i < 16; ++i) m[i] = LoadLe64(block + 8 * i);
  std::uint64_t v[16];
  for (std::size_t i = 0; i < 8; ++i) {
    v[i] = h[i];
    v[i + 8] = kIv[i];
  }
  v[12] ^= bytes;  // the high word of the 128-bit counter stays 0
  if (last) v[14] = ~v[14];
#pragma GCC unroll 12
  for (const auto& s : kSigma) {
    Mix(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
    Mix(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
    Mix(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
    Mix(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
    Mix(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
    Mix(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
    Mix(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
    Mix(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
  }
  for (std::size_t i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

// The fields of a state as little-endian bytes, one after the other, with no padding.
template <std::size_t N>
class Bytes {
 public:
  void Put32(std::int32_t x) {
    const auto u = static_cast<std::uint32_t>(x);
    buf_[n_] = static_cast<std::uint8_t>(u);
    buf_[n_ + 1] = static_cast<std::uint8_t>(u >> 8);
    buf_[n_ + 2] = static_cast<std::uint8_t>(u >> 16);
    buf_[n_ + 3] = static_cast<std::uint8_t>(u >> 24);
    n_ += 4;
  }
  void Put16(std::int16_t x) {
    const auto u = static_cast<std::uint16_t>(x);
    buf_[n_] = static_cast<std::uint8_t>(u);
    buf_[n_ + 1] = static_cast<std::uint8_t>(u >> 8);
    n_ += 2;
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

Digest128 Blake2b128(std::span<const std::uint8_t> data) {
  std::uint64_t h[8];
  std::copy(std::begin(kIv), std::end(kIv), h);
  h[0] ^= 0x01010000 ^ sizeof(Digest128);  // fanout 1, depth 1, no key, 16-byte digest
  std::size_t off = 0;
  while (data.size() - off > kBlock) {
    Compress(h, data.data() + off, off + kBlock, false);
    off += kBlock;
  }
  std::uint8_t last[kBlock] = {};
  std::copy(data.begin() + static_cast<std::ptrdiff_t>(off), data.end(), last);
  Compress(h, last, data.size(), true);
  Digest128 out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(h[i / 8] >> (8 * (i % 8)));
  }
  return out;
}

// A field added to these records must be added to the state below, or the guard could
// take two different states for the same one.
static_assert(sizeof(VoiceState) == 1120, "a VoiceState field is missing from the loop guard");
static_assert(sizeof(PlayerState) == 20, "check whether the loop guard needs the new field");

void LoopGuard::DigestSet::Clear() {
  slots_.clear();
  size_ = 0;
  hasZero_ = false;
}

bool LoopGuard::DigestSet::Insert(const Digest128& d) {
  if (d == Digest128{}) {
    const bool fresh = !hasZero_;
    hasZero_ = true;
    return fresh;
  }
  if ((size_ + 1) * 2 > slots_.size()) Grow();  // at most half full: short probes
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

void LoopGuard::DigestSet::Grow() {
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

void LoopGuard::Begin() {
  seen_.Clear();
  jumps_ = 0;
  labelsKnown_ = false;
}

Digest128 LoopGuard::StateDigest(const CommandContext& ctx) {
  const VoiceState& v = ctx.voice;
  if (!labelsKnown_ || labels_ != v.labels) {
    Bytes<sizeof(std::int32_t) * 256> labels;
    for (std::int32_t x : v.labels) labels.Put32(x);
    labelsDigest_ = Blake2b128(labels.View());
    labels_ = v.labels;
    labelsKnown_ = true;
  }
  // Every field of the voice, and the song-wide values that its commands read or set. The
  // voice's text and section do not change within a read.
  Bytes<kBlock> s;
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

void LoopGuard::AfterJump(const CommandContext& ctx) {
  // Memory stays bounded: no song that plays in time comes near this many jumps in one tick.
  if (++jumps_ > kMaxJumpsPerRead) {
    throw SongError("the voice jumps more than " + std::to_string(kMaxJumpsPerRead) +
                    " times without waiting");
  }
  if (!seen_.Insert(StateDigest(ctx))) {
    throw SongError("the voice loops without waiting");
  }
}

}  // namespace quavlo
