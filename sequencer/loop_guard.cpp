// SPDX-License-Identifier: MIT
// The loop guard: finds a song that loops forever without sounding.
#include "sequencer/loop_guard.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

#include "sequencer/engine.h"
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

std::size_t SlotOf(const Digest128& d) {
  std::uint64_t x = 0;
  for (int i = 7; i >= 0; --i) x = (x << 8) | d[static_cast<std::size_t>(i)];
  return static_cast<std::size_t>(x);
}

// Keys are far from uniform (counts that step by one, offsets close together): mixed, so
// that the low bits of the slot number depend on every bit of the key.
std::size_t SlotOf(std::uint64_t lo, std::uint64_t hi) {
  std::uint64_t x = lo ^ (hi * 0x9E3779B97F4A7C15u);
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDu;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53u;
  x ^= x >> 33;
  return static_cast<std::size_t>(x);
}

// Without a call to memcmp and without branches: the compare of every jump.
template <std::size_t N>
bool Same(const std::array<std::int32_t, N>& a, const std::array<std::int32_t, N>& b) {
  std::uint32_t diff = 0;
  for (std::size_t i = 0; i < N; ++i) {
    diff |= static_cast<std::uint32_t>(a[i]) ^ static_cast<std::uint32_t>(b[i]);
  }
  return diff == 0;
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

// The key holds the six fields of InGuardKey, by name, and the labels go by their own digest.
#define QUAVLO_COUNT_KEY(type, name) +InGuardKey(#name)
#define QUAVLO_COUNT_TABLES(type, name) +std::is_same_v<type, LabelTable>
static_assert(0 QUAVLO_VOICE_STATE_FIELDS(QUAVLO_COUNT_KEY) == 6,
              "InGuardKey names a field that is not");
static_assert(0 QUAVLO_VOICE_STATE_FIELDS(QUAVLO_COUNT_TABLES) == 1);
#undef QUAVLO_COUNT_KEY
#undef QUAVLO_COUNT_TABLES
// A rest's number fits in the 28 bits of the key below bit 63, and kNoRest is none.
static_assert(LoopGuard::kTableJumps + 1 < 0xFFFFFFF);

namespace {
// One field of the rest, widened to 32 bits; a field that does not fit needs a place of its own.
template <bool kTaken, typename Rest, typename T>
void PutRest(Rest& rest, std::size_t& i, const T& value) {
  if constexpr (kTaken) {
    static_assert(std::is_integral_v<T> && sizeof(T) <= sizeof(std::int32_t));
    rest[i++] = static_cast<std::int32_t>(value);
  }
}
}  // namespace

LoopGuard::Rest LoopGuard::RestOf(const CommandContext& ctx) {
  const VoiceState& v = ctx.voice;
  const PlayerState& p = ctx.seq.state.player;
  // The voice's text and section, and the tick count, do not change within a read.
  Rest rest;
  std::size_t i = 0;
#define QUAVLO_PUT_VOICE(type, name) \
  PutRest<!InGuardKey(#name) && !std::is_same_v<type, LabelTable>>(rest, i, v.name);
#define QUAVLO_PUT_PLAYER(type, name, by) \
  PutRest<ChangedBy::by == ChangedBy::kCommands>(rest, i, p.name);
  QUAVLO_VOICE_STATE_FIELDS(QUAVLO_PUT_VOICE)
  QUAVLO_PLAYER_STATE_FIELDS(QUAVLO_PUT_PLAYER)
#undef QUAVLO_PUT_VOICE
#undef QUAVLO_PUT_PLAYER
  return rest;
}

LoopGuard::LoopGuard(std::size_t tableJumps)
    : tableJumps_(std::clamp<std::size_t>(tableJumps, 1, kTableJumps)) {}

LoopGuard::~LoopGuard() = default;

void LoopGuard::Begin() {
  jumps_ = 0;
  lookedAhead_ = false;
  failAt_ = 0;
  lookUp_ = false;
  fewCount_ = 0;
  // A read like the one before it starts with a table of the size that one ended with.
  startSlots_ = 64;
  while (startSlots_ < keyCount_ * 2) startSlots_ *= 2;
  keyCount_ = 0;
  haveRest_ = false;
  restNumber_ = 0;
  labelsDigestKnown_ = false;
  firstRestDigested_ = false;
  // The tables keep their memory for the next read (they hold tableJumps states at most): a
  // song whose every tick jumps a few thousand times then allocates nothing.
  keys_.clear();
  spareKeys_.clear();
  restSlots_.clear();
  restDigests_.clear();
}

void LoopGuard::ThrowLoops() {
  throw SongError("the voice loops without waiting");
}

Digest128 LoopGuard::RestDigest() {
  if (!labelsDigestKnown_) {
    labelsDigest_ =
        Blake2b128({reinterpret_cast<const std::uint8_t*>(labels_.data()), sizeof labels_});
    labelsDigestKnown_ = true;
  }
  std::array<std::uint8_t, sizeof(Rest) + sizeof(Digest128)> bytes;
  std::memcpy(bytes.data(), rest_.data(), sizeof(Rest));
  std::memcpy(bytes.data() + sizeof(Rest), labelsDigest_.data(), sizeof(Digest128));
  return Blake2b128(bytes);
}

std::uint32_t LoopGuard::NumberOf(const Digest128& d, bool add) {
  if (add && (restDigests_.size() + 1) * 2 > restSlots_.size()) GrowRests();
  if (restSlots_.empty()) return kNoRest;
  const std::size_t mask = restSlots_.size() - 1;
  for (std::size_t i = SlotOf(d) & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = restSlots_[i];
    if (slot == 0) {
      if (!add) return kNoRest;
      restDigests_.push_back(d);
      restSlots_[i] = static_cast<std::uint32_t>(restDigests_.size());
      return static_cast<std::uint32_t>(restDigests_.size() - 1);
    }
    if (restDigests_[slot - 1] == d) return slot - 1;
  }
}

void LoopGuard::GrowRests() {
  restSlots_.assign(std::max<std::size_t>(64, restSlots_.size() * 2), 0);
  const std::size_t mask = restSlots_.size() - 1;
  for (std::size_t n = 0; n < restDigests_.size(); ++n) {
    std::size_t i = SlotOf(restDigests_[n]) & mask;
    while (restSlots_[i] != 0) i = (i + 1) & mask;
    restSlots_[i] = static_cast<std::uint32_t>(n + 1);
  }
}

std::uint32_t LoopGuard::RestNumber(const CommandContext& ctx, bool add) {
  const Rest rest = RestOf(ctx);
  const auto& labels = ctx.voice.labels;
  if (!haveRest_) {
    rest_ = rest;
    labels_ = labels;
    haveRest_ = true;
    return restNumber_ = 0;
  }
  const bool labelsSame = !ctx.labelsSet || labels == labels_;
  if (labelsSame && Same(rest, rest_)) return restNumber_;
  // The rest changed: it may be one seen before in this read, so it needs its digest, and
  // so does the first rest, which got its number without one.
  if (!firstRestDigested_) {
    NumberOf(RestDigest(), true);
    firstRestDigested_ = true;
  }
  rest_ = rest;
  if (!labelsSame) {
    labels_ = labels;
    labelsDigestKnown_ = false;
  }
  return restNumber_ = NumberOf(RestDigest(), add);
}

bool LoopGuard::Insert(const Key& key, bool add) {
  if (keys_.empty()) {
    for (std::size_t i = 0; i < fewCount_; ++i) {
      if (few_[i] == key) return false;
    }
    if (!add) return true;
    if (fewCount_ < kFewKeys) {
      few_[fewCount_++] = key;
      return true;
    }
    GrowKeys();  // the list is full: from now on the table holds the keys
  }
  if (add && (keyCount_ + 1) * 2 > keys_.size()) GrowKeys();
  const std::size_t mask = keys_.size() - 1;
  for (std::size_t i = SlotOf(key.lo, key.hi) & mask;; i = (i + 1) & mask) {
    if (keys_[i] == key) return false;
    if (keys_[i].hi == 0) {
      if (!add) return true;
      keys_[i] = key;
      ++keyCount_;
      return true;
    }
  }
}

void LoopGuard::GrowKeys() {
  if (keys_.empty()) {
    spareKeys_.assign(few_.begin(), few_.begin() + static_cast<std::ptrdiff_t>(fewCount_));
  } else {
    spareKeys_.clear();
    for (const Key& k : keys_) {
      if (k.hi != 0) spareKeys_.push_back(k);
    }
  }
  keys_.assign(keys_.empty() ? startSlots_ : keys_.size() * 2, Key{});
  const std::size_t mask = keys_.size() - 1;
  for (const Key& k : spareKeys_) {
    std::size_t i = SlotOf(k.lo, k.hi) & mask;
    while (keys_[i].hi != 0) i = (i + 1) & mask;
    keys_[i] = k;
  }
  keyCount_ = spareKeys_.size();
}

LoopGuard::Key LoopGuard::KeyOf(const CommandContext& ctx, std::uint32_t restNumber) {
  const VoiceState& v = ctx.voice;
  const std::uint64_t flags =
      (v.loopActive ? 1u : 0u) | (v.loop2Active ? 2u : 0u) | (v.inCall ? 4u : 0u);
  return {static_cast<std::uint32_t>(v.pos) | std::uint64_t{static_cast<std::uint32_t>(v.loopCount)}
                                                  << 32,
          static_cast<std::uint32_t>(v.loop2Count) | flags << 32 | std::uint64_t{restNumber} << 35 |
              std::uint64_t{1} << 63};
}

void LoopGuard::Record(const CommandContext& ctx) {
  if (!Insert(KeyOf(ctx, RestNumber(ctx, true)))) ThrowLoops();
  if (jumps_ == tableJumps_) LookAhead(ctx);
}

bool LoopGuard::InTable(const CommandContext& ctx) {
  const std::uint32_t rest = RestNumber(ctx, false);
  return rest != kNoRest && !Insert(KeyOf(ctx, rest), false);
}

// The reading voice's state and the song-wide values that its commands set.
struct LoopGuard::Snapshot {
  VoiceState voice;
  PlayerState player;
};

namespace {
// Field by field from the lists that declare them: first the fields of the key, which loops
// and calls move on every pass, then the rest, the labels last.
bool SameState(const VoiceState& a, const PlayerState& pa, const VoiceState& b,
               const PlayerState& pb) {
#define QUAVLO_SAME_KEY(type, name)     \
  if constexpr (InGuardKey(#name)) {    \
    if (a.name != b.name) return false; \
  }
#define QUAVLO_SAME_REST(type, name)                                       \
  if constexpr (!InGuardKey(#name) && !std::is_same_v<type, LabelTable>) { \
    if (a.name != b.name) return false;                                    \
  }
#define QUAVLO_SAME_PLAYER(type, name, by) \
  if (ChangedBy::by == ChangedBy::kCommands && pa.name != pb.name) return false;
  QUAVLO_VOICE_STATE_FIELDS(QUAVLO_SAME_KEY)
  QUAVLO_VOICE_STATE_FIELDS(QUAVLO_SAME_REST)
  QUAVLO_PLAYER_STATE_FIELDS(QUAVLO_SAME_PLAYER)
#undef QUAVLO_SAME_KEY
#undef QUAVLO_SAME_REST
#undef QUAVLO_SAME_PLAYER
  return a.labels == b.labels;
}
}  // namespace

namespace {
class NoOut : public MessageOut {
 public:
  void Send(const Stamp&, std::int32_t) override {}
};
class NoBox : public MessageBox {
 public:
  void Show(const Stamp&, std::string_view) override {}
};
}  // namespace

// A silent copy of the reading voice: its state, the song-wide values and its done flag, on
// a device and a box that keep nothing. It reads as the voice does, from jump to jump, and
// answers an interrupt as the voice's read would.
class LoopGuard::Runner {
 public:
  // state: the copy's play state, of which only the voice's record, the song-wide values and
  // the voice's done flag are read; kept from one look ahead to the next.
  Runner(const CommandContext& real, PlayState& state)
      : state_(state),
        seq_{real.seq.song, state_, midi_, box_},
        ctx_{seq_, real.voiceNumber, state_.voices[static_cast<std::size_t>(real.voiceNumber)],
             real.text, read_},
        meter_(real.seq.meter) {
    midi_.Open();
    Reset(real);
  }

  // Back to the state of the real voice.
  void Reset(const CommandContext& real) {
    ctx_.voice = real.voice;
    state_.player = real.seq.state.player;
    Done() = false;
  }

  // Reads on to the state after the next jump; false when the read ends first (the voice
  // waits or is done). Throws SongError where the voice's read would fail.
  bool Next() {
    bool& done = Done();
    do {
      ReadCommand(ctx_, done);
      if (meter_ && ++commands_ % ReadMeter::kCommandsPerCount == 0) meter_->CheckInterrupt();
      if (ctx_.jumped) {
        ctx_.jumped = false;
        ctx_.labelsSet = false;
        return true;
      }
    } while (!done && ctx_.voice.wait <= 1);
    return false;
  }

  void Keep(Snapshot& kept) const {
    kept.voice = ctx_.voice;
    kept.player = state_.player;
  }
  bool operator==(const Runner& o) const {
    return SameState(ctx_.voice, state_.player, o.ctx_.voice, o.state_.player);
  }
  bool operator==(const Snapshot& s) const {
    return SameState(ctx_.voice, state_.player, s.voice, s.player);
  }
  std::uint64_t commands() const { return commands_; }

 private:
  bool& Done() {
    return state_
        .voiceDone[state_.player.currentSection][static_cast<std::size_t>(ctx_.voiceNumber)];
  }

  PlayState& state_;
  NoOut out_;
  MidiDevice midi_{out_};
  NoBox box_;
  Sequencer seq_;
  Read read_;
  CommandContext ctx_;
  ReadMeter* meter_;
  std::uint64_t commands_ = 0;
};

// Brent's cycle finder on the states after the jumps from the present one, s0: a copy reads
// ahead, and compares each state with one kept at the jumps 1, 3, 7, 15, ... The first state
// equal to the one kept is lam jumps after it, and lam is the length of the cycle; the kept
// state is in the cycle. Two copies, lam jumps apart, then read on from s0 together until
// they meet: mu jumps in, at the first state of the cycle, which comes back lam jumps later.
void LoopGuard::LookAhead(const CommandContext& ctx) {
  lookedAhead_ = true;
  // With a bound on the commands read, the look ahead needs to go only as far as the read
  // can go before it fails there. Past that many commands, a cycle that closes before them
  // would have been found within three times as many jumps.
  std::uint64_t bound = std::numeric_limits<std::uint64_t>::max();
  if (ctx.seq.meter) {
    const std::uint64_t left = ctx.seq.meter->CommandsLeft();
    if (left < bound - 2 * ReadMeter::kCommandsPerCount) {
      bound = left + 2 * ReadMeter::kCommandsPerCount;
    }
  }
  std::size_t farthest = std::numeric_limits<std::size_t>::max();
  if (!aheadState_) {
    aheadState_ = std::make_unique<PlayState>();
    behindState_ = std::make_unique<PlayState>();
  }
  Runner ahead(ctx, *aheadState_);
  std::size_t lam = 1;
  try {
    Snapshot kept;
    ahead.Keep(kept);
    std::size_t power = 1;
    std::size_t steps = 1;
    if (!ahead.Next()) return;  // the read ends: nothing repeats
    while (!(ahead == kept)) {
      if (power == lam) {
        ahead.Keep(kept);
        power *= 2;
        lam = 0;
      }
      if (!ahead.Next()) return;
      ++lam;
      ++steps;
      if (farthest == std::numeric_limits<std::size_t>::max() && ahead.commands() > bound) {
        farthest = 3 * steps + 2;
      }
      if (steps > farthest) {
        // The read fails on the bound before any new state repeats; one of the table's
        // states may still come back first.
        lookUp_ = true;
        return;
      }
    }
  } catch (const SongError&) {
    return;  // the read fails before anything repeats, where the voice's own read will
  }
  Runner behind(ctx, *behindState_);
  ahead.Reset(ctx);
  for (std::size_t i = 0; i < lam; ++i) ahead.Next();
  std::size_t mu = 0;
  while (!(ahead == behind)) {
    ahead.Next();
    behind.Next();
    ++mu;
  }
  if (mu == 0) {
    // The present state is in the cycle, and so are earlier ones of the table: the first
    // of them comes back first, at a jump that the table tells.
    lookUp_ = true;
  } else {
    failAt_ = jumps_ + mu + lam;
  }
}

}  // namespace quavlo
