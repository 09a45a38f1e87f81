// SPDX-License-Identifier: MIT
// Macros: definitions and their expansion, with caps on size and cost.
#include "song/macros.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "song/song_error.h"

namespace quavlo {

std::string HexPad(std::int32_t value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(value));
  std::string out(buf);
  while (static_cast<int>(out.size()) < width) out.insert(out.begin(), '0');
  return out;
}

namespace {

// Stands for "more than any cap": costs and sizes stop growing here, so a bomb of 2^256 bytes
// is counted without overflow.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 62;
// The bytes put around an inserted text: " " before it, "    " after it.
constexpr std::uint64_t kFrameBytes = 5;
constexpr std::string_view kAfterInsert = "    ";
constexpr int kNoBadTry = INT_MAX;

std::uint64_t SatAdd(std::uint64_t a, std::uint64_t b) {
  return std::min(kSaturated, a + b);
}

// The value of an upper-case hexadecimal digit, or -1.
constexpr std::array<std::int8_t, 256> kHexValue = [] {
  std::array<std::int8_t, 256> v{};
  v.fill(-1);
  for (int c = '0'; c <= '9'; ++c)
    v[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c)
    v[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
  return v;
}();

constexpr char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Two upper-case hexadecimal digits, or -1.
int HexPair(const char* p) {
  const int hi = kHexValue[static_cast<unsigned char>(p[0])];
  const int lo = kHexValue[static_cast<unsigned char>(p[1])];
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// Calls at(i) for every i below n where data holds "!" followed by letter (or, with
// lowerToo, by its lower case), in rising order; the size bytes from data may be read, and
// size > n. Texts hold a "!" every few bytes, most of them of the other passes: a block of 16
// is looked at in one step, the last one overlapping the one before it.
template <typename At>
void ForEachReference(const char* data, std::size_t n, std::size_t size, char letter, bool lowerToo,
                      At&& at) {
  const char lower = lowerToo ? static_cast<char>(letter - 'A' + 'a') : letter;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i bang = _mm_set1_epi8('!');
  const __m128i upperLetter = _mm_set1_epi8(letter);
  const __m128i lowerLetter = _mm_set1_epi8(lower);
  auto each = [&](std::size_t from, unsigned mask) {
    while (mask != 0) {
      at(from + static_cast<std::size_t>(std::countr_zero(mask)));
      mask &= mask - 1;
    }
  };
  // The places from..from+15 that hold the pair; reads from..from+16.
  auto block = [&](std::size_t from) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from + 1));
    const __m128i isLetter =
        _mm_or_si128(_mm_cmpeq_epi8(second, upperLetter), _mm_cmpeq_epi8(second, lowerLetter));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(first, bang), isLetter)));
  };
  for (; i + 17 <= size && i + 16 <= n; i += 16) each(i, block(i));
  if (i < n && size >= 17) {
    // One more block that ends past n and within size: only its places from i to below n
    // count.
    const std::size_t start = std::min(i, size - 17);
    unsigned mask = block(start);
    mask &= ~((1u << (i - start)) - 1u);
    if (n - start < 16) mask &= (1u << (n - start)) - 1u;
    each(start, mask);
    return;
  }
#endif
  for (; i < n; ++i) {
    if (data[i] == '!' && (data[i + 1] == letter || data[i + 1] == lower)) at(i);
  }
}

// Copies n bytes; the short pieces between references are copied without a call.
inline void CopyBytes(char* to, const char* from, std::size_t n) {
  if (n >= 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    // n is 1 to 3: an empty source may have no storage at all.
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// Writes the bytes added at the end of a text, in order.
struct Writer {
  char* at;
  void Put(const char* from, std::size_t n) {
    CopyBytes(at, from, n);
    at += n;
  }
  void Put(std::string_view text) { Put(text.data(), text.size()); }
};

// Appends to a Text.
class TextOut final : public TextSink {
 public:
  explicit TextOut(Text& text) : text_(text) {}
  char* Grow(std::size_t n) override {
    const std::size_t start = text_.size();
    text_.resize(start + n);
    return text_.data() + start;
  }

 private:
  Text& text_;
};

std::string CapText(std::uint64_t cap) {
  if (cap % (std::uint64_t{1} << 20) == 0) return std::to_string(cap >> 20) + " MiB";
  return std::to_string(cap) + " bytes";
}

// A reference of the pass in a text: where it starts and its try.
// 8 bytes: a pass over the grid notes some 100,000 of them. Texts are far below 4 GiB under
// any cap a load can reach; ScanInto refuses a longer one.
struct Found {
  std::uint32_t pos;
  int t;
};
using FoundList = std::vector<Found>;

// The references found in one text: a run of a list.
struct RefRun {
  const FoundList* list = nullptr;
  std::uint32_t begin = 0;
  std::uint32_t count = 0;
  int lastLive = -1;         // the highest try below the pass's end among them, or -1
  int firstBad = kNoBadTry;  // the lowest number at or past the end among them
  const Found& operator[](std::uint32_t i) const { return (*list)[begin + i]; }
};

// Expands the references of one kind in one target text at a time.
//
// A pass tries the reference numbers in a fixed order; try t replaces every occurrence of
// reference t in the target as the earlier tries left it. References never overlap, and an
// insertion starts and ends with spaces, which no reference holds, so a try never makes a
// reference out of the text around an insertion. The final target is therefore built reference
// by reference: the one replaced at try t becomes " " + (its source after the tries after t) +
// "    ", and that bracket is the same at every occurrence. It is worked out once per source and
// target (memoised by try), charged, and only then written; nothing is built past the cap.
//
// The target's own current text is a source too: at its own try it is the target as the tries
// before left it. That text (the "self" text) is built only when a reference reaches that try.
class Expander {
 public:
  // letter: the reference's letter after "!"; pairs: 1 for "!Pnn" and "!Tnn", 2 for "!Xssvv";
  // sections: the range of the first number (the second is a voice, below 64); end: the tries
  // made. Numbers at or past end are left as text; Outcome::firstBad reports them.
  Expander(char letter, int pairs, int sections, int end)
      : letter_(letter),
        pairs_(pairs),
        refSize_(2 + 2 * static_cast<std::size_t>(pairs)),
        sections_(sections),
        top_(pairs == 2 ? sections * kVoices : sections),
        end_(end),
        sources_(Index(top_)),
        found_(Index(top_)),
        firstUser_(Index(top_) + 1, kNoUser) {
    // The early table serves only a target that inserts itself: it is made when one does.
    memo_[kFinal].resize(Index(top_) + 1);
    keptAt_.assign(Index(top_) + 1, kNotKept);
  }

  // Starts anew with the tries before end and no source, keeping the storage.
  void Restart(int end) {
    end_ = end;
    pool_.clear();
    done_.clear();
    for (RefRun& run : found_) run.list = nullptr;
    std::fill(keptAt_.begin(), keptAt_.end(), kNotKept);
    users_.clear();
    std::fill(firstUser_.begin(), firstUser_.end(), kNoUser);
  }

  // The length of a reference of the pass: no shorter text holds one.
  std::size_t ReferenceSize() const { return refSize_; }

  // The same text as try t's source, now held elsewhere.
  void MoveSource(int t, std::string_view text) { sources_[Index(t)] = text; }

  // What try t inserts between the spaces: upper case already, alive while it is in use.
  void SetSource(int t, std::string_view text) {
    sources_[Index(t)] = text;
    found_[Index(t)].list = nullptr;
    Forget(t);
  }

  // From here on, the replacements are noted (for the song check): Expand notes those made in
  // the target. Finished expansions are then not kept, so that each replacement is seen.
  void NoteOrigins() {
    noting_ = true;
    noteSources_.resize(Index(top_));
    noteOrigins_.assign(Index(top_), nullptr);
  }
  // The piece as written that try t inserts, and the replacements already made in its text
  // (nullptr: none). origins stays alive while it is in use.
  void SetSourceOrigins(int t, TextOrigins::Source piece, const TextOrigins* origins) {
    noteSources_[Index(t)] = piece;
    noteOrigins_[Index(t)] = origins;
  }

  struct Outcome {
    bool changed = false;      // a reference was replaced: out holds the expanded target
    int firstBad = kNoBadTry;  // the lowest number at or past end left in the result
  };

  // Expands target, whose own try is selfTry (-1: none), charging budget; fails at place when
  // the budget's cap is crossed. upperSelf: the self text is inserted in upper case. When a
  // reference is replaced, the expanded target followed by suffix is appended to out. notes (when
  // noting): the replacements made in the target before, to which those made here are added.
  Outcome Expand(std::string_view target, int selfTry, bool upperSelf, MacroBudget& budget,
                 Place place, TextSink& out, std::string_view suffix = {},
                 TextOrigins* notes = nullptr) {
    ++epoch_;
    notes_ = noting_ ? notes : nullptr;
    target_ = target;
    selfTry_ = selfTry;
    selfBuilt_ = false;
    upperSelf_ = upperSelf;
    budget_ = &budget;
    place_ = place;
    // The finished expansions that hold the target's own source were made from its text as it
    // stood then; here it is the self text.
    if (selfTry >= 0) Forget(selfTry);
    // In the "!X" pass the target is its own source text: once scanned as a source, it is
    // not scanned again. Otherwise its references go to the scratch list, which keeps the
    // list of sources short: a target's text is set anew once it is expanded.
    if (selfTry >= 0 && found_[Index(selfTry)].list != nullptr &&
        sources_[Index(selfTry)].data() == target.data() &&
        sources_[Index(selfTry)].size() == target.size()) {
      topFound_ = FoundIn(selfTry);
    } else {
      scratchFound_.clear();
      ScanInto(target, scratchFound_);
      topFound_ = {&scratchFound_, 0, static_cast<std::uint32_t>(scratchFound_.size())};
    }

    if (Outcome flat; !noting_ && ExpandFlat(budget, out, suffix, flat)) return flat;
    Analyze(kFinal, end_);
    const Entry& top = memo_[kFinal][Index(top_)];
    Charge(top.cost);
    budget.used += top.cost;
    Outcome outcome;
    outcome.firstBad = top.firstBad;
    if (top.cost > 0) {
      outcome.changed = true;
      Emit(kFinal, top.size, suffix, out, notes_);
    }
    return outcome;
  }

 private:
  // Two memo tables: the final one, with every try, and the early one, with the tries before
  // the target's own, which gives the self text.
  enum Table { kFinal = 0, kEarly = 1 };

  // 32 bytes: the "!X" pass walks a table of 16384.
  struct Entry {
    std::uint64_t cost = 0;          // charge of this insertion, nested ones included
    std::uint64_t size = 0;          // bytes it inserts
    std::uint32_t epoch = 0;         // the target it was worked out for
    std::uint32_t kids = 0;          // its first reference replaced, in kids_ of its table
    std::uint32_t kidCount : 31 {};  // the references replaced in it
    std::uint32_t selfDep : 1 {};    // it holds the self text, here or nested
    int firstBad = kNoBadTry;        // lowest number past end left in it
  };
  static_assert(sizeof(Entry) == 32);
  struct Frame {
    int t;
    std::uint32_t next;  // its next reference replaced
  };
  struct EmitFrame {
    int t;
    std::uint32_t next;  // its next reference replaced
    std::size_t pos;     // the text written so far
    std::size_t start;   // where its insertion starts in the output, after the " "
  };

  static std::size_t Index(int t) { return static_cast<std::size_t>(t); }

  // What a reference of the target inserts between its frame when no walk is needed: its
  // source as it stands, or the kept final expansion of it.
  struct Insert {
    const char* data;
    std::size_t size;
  };

  // The common case, without the walk of Analyze and Emit: every reference that the target's
  // tries replace inserts either a source none of whose own references is replaced (none lies
  // after its try) or a kept final expansion, and none inserts the self text. Then the cost,
  // the size and the text follow from one look at each reference. Returns false, having
  // changed nothing, when some reference needs the walk.
  bool ExpandFlat(MacroBudget& budget, TextSink& out, std::string_view suffix, Outcome& outcome) {
    inserts_.clear();
    std::uint64_t cost = 0;
    std::uint64_t size = target_.size();
    int firstBad = kNoBadTry;
    for (std::uint32_t i = 0; i < topFound_.count; ++i) {
      const int t = topFound_[i].t;
      if (t >= end_) {
        firstBad = std::min(firstBad, t);
        continue;
      }
      if (t == selfTry_) return false;
      if (keptAt_[Index(t)] != kNotKept) {
        const Entry& e = memo_[kFinal][Index(t)];
        cost = SatAdd(cost, e.cost);
        size = SatAdd(size, e.size);
        firstBad = std::min(firstBad, e.firstBad);
        inserts_.push_back(
            {done_.data() + keptAt_[Index(t)], static_cast<std::size_t>(e.size) - kFrameBytes});
        continue;
      }
      const RefRun run = FoundIn(t);
      if (run.lastLive > t) return false;
      const std::string_view text = sources_[Index(t)];
      cost = SatAdd(cost, kMacroReferenceCost + kFrameBytes + text.size());
      size = SatAdd(size, kFrameBytes + text.size());
      firstBad = std::min(firstBad, run.firstBad);
      inserts_.push_back({text.data(), text.size()});
    }
    size -= refSize_ * inserts_.size();
    Charge(cost);
    budget.used += cost;
    outcome = {};
    outcome.firstBad = firstBad;
    if (cost == 0) return true;
    outcome.changed = true;
    Writer w{out.Grow(static_cast<std::size_t>(size) + suffix.size())};
    const char* const text = target_.data();
    std::size_t pos = 0;
    std::size_t k = 0;
    for (std::uint32_t i = 0; i < topFound_.count; ++i) {
      const Found& r = topFound_[i];
      if (r.t >= end_) continue;
      w.Put(text + pos, r.pos - pos);
      pos = r.pos + refSize_;
      *w.at++ = ' ';
      w.Put(inserts_[k].data, inserts_[k].size);
      ++k;
      w.Put(kAfterInsert);
    }
    w.Put(text + pos, target_.size() - pos);
    w.Put(suffix);
    return true;
  }

  // The try of the reference at p ("!" there), or -1 when it is none that the pass tries.
  int TryAt(const char* p) const {
    if (p[1] != letter_) return -1;
    const int first = HexPair(p + 2);
    if (first < 0 || first >= sections_) return -1;
    if (pairs_ == 1) return first;
    const int voice = HexPair(p + 4);
    if (voice < 0 || voice >= kVoices) return -1;
    return voice * sections_ + first;  // voice by voice, section by section within a voice
  }

  // Appends every reference of the pass in text to out, left to right. A reference holds no
  // "!" after its first character, so every place where one fits is looked at.
  void ScanInto(std::string_view text, FoundList& out) const {
    if (text.size() < refSize_) return;
    if (text.size() > UINT32_MAX) throw SongError("a text of more than 4 GiB", place_);
    const char* const data = text.data();
    ForEachReference(data, text.size() - refSize_ + 1, text.size(), letter_, false,
                     [&](std::size_t p) {
                       const int t = TryAt(data + p);
                       if (t >= 0) out.push_back({static_cast<std::uint32_t>(p), t});
                     });
  }

  // The references in source t, scanned when first needed after it was set.
  RefRun FoundIn(int t) {
    RefRun& run = found_[Index(t)];
    if (run.list == nullptr) {
      run.list = &pool_;
      run.begin = static_cast<std::uint32_t>(pool_.size());
      ScanInto(sources_[Index(t)], pool_);
      run.count = static_cast<std::uint32_t>(pool_.size()) - run.begin;
      run.lastLive = -1;
      run.firstBad = kNoBadTry;
      for (std::uint32_t i = 0; i < run.count; ++i) {
        const int u = run[i].t;
        if (u < end_) {
          run.lastLive = std::max(run.lastLive, u);
        } else {
          run.firstBad = std::min(run.firstBad, u);
        }
      }
    }
    return run;
  }

  std::string_view Source(int t) const {
    if (t == top_) return target_;
    if (t == selfTry_) return selfText_;
    return sources_[Index(t)];
  }

  [[noreturn]] void Fail() const {
    throw SongError("macro expansion exceeds " + CapText(budget_->cap) + " (a reference bomb?)",
                    place_);
  }

  // Fails when cost more would cross the cap.
  void Charge(std::uint64_t cost) const {
    if (cost > budget_->cap || budget_->used > budget_->cap - cost) Fail();
  }

  // Works out cost and size of the target under the tries before limit, depth first.
  void Analyze(Table table, int limit) {
    lowerBound_[table] = 0;
    nodes_[table] = 0;
    kids_[table].clear();
    std::vector<Frame>& stack = stacks_[table];
    std::vector<Entry>& memo = memo_[table];
    Open(table, top_, limit);
    while (!stack.empty()) {
      Frame& f = stack.back();
      Entry& e = memo[Index(f.t)];
      if (f.next == e.kidCount) {
        stack.pop_back();
        continue;
      }
      const int child = kids_[table][e.kids + f.next].t;
      const Entry& c = memo[Index(child)];
      // A child has a later try than its parent, so one already opened is finished.
      if (c.epoch != epoch_ && !IsDone(table, child)) {
        Open(table, child, limit);
        continue;
      }
      e.cost = SatAdd(e.cost, c.cost);
      e.size = SatAdd(e.size, c.size);
      e.firstBad = std::min(e.firstBad, c.firstBad);
      e.selfDep = e.selfDep | c.selfDep;
      ++f.next;
    }
  }

  // Takes in the source of try t (or the target): notes the references replaced in it and
  // pushes its frame.
  void Open(Table table, int t, int limit) {
    if (t == selfTry_ && !selfBuilt_) BuildSelf();
    const RefRun found = t == top_ ? topFound_
                         : t == selfTry_
                             ? RefRun{&selfFound_, 0, static_cast<std::uint32_t>(selfFound_.size())}
                             : FoundIn(t);
    const int from = t == top_ ? 0 : t + 1;
    std::vector<Found>& kids = kids_[table];
    Entry& e = memo_[table][Index(t)];
    e.epoch = epoch_;
    if (table == kFinal) keptAt_[Index(t)] = kNotKept;
    e.selfDep = t == selfTry_ ? 1 : 0;
    e.kids = static_cast<std::uint32_t>(kids.size());
    int firstBad = kNoBadTry;
    for (std::uint32_t i = 0; i < found.count; ++i) {
      const Found& r = found[i];
      if (r.t >= from && r.t < limit) {
        kids.push_back(r);
      } else if (r.t >= end_) {
        firstBad = std::min(firstBad, r.t);
      }
    }
    e.kidCount = (static_cast<std::uint32_t>(kids.size()) - e.kids) & 0x7FFFFFFFu;
    e.firstBad = firstBad;
    const std::size_t textSize = Source(t).size();
    const std::uint64_t literal = textSize - refSize_ * e.kidCount;
    if (t == top_) {
      e.cost = 0;
      e.size = literal;
    } else {
      e.cost = kMacroReferenceCost + kFrameBytes + textSize;
      e.size = kFrameBytes + literal;
      lowerBound_[table] = SatAdd(lowerBound_[table], e.cost);
    }
    // Every entry opened is inserted at least once and each of its references is replaced at
    // least once, so either sum is a floor of the target's cost: a bomb fails here, early.
    nodes_[table] += e.kidCount;
    Charge(std::max(lowerBound_[table], nodes_[table] * (kMacroReferenceCost + kFrameBytes)));
    stacks_[table].push_back({t, 0});
  }

  // The target as the tries before its own left it, in upper case when the pass says so.
  void BuildSelf() {
    if (memo_[kEarly].empty()) memo_[kEarly].resize(Index(top_) + 1);
    Analyze(kEarly, selfTry_);
    const Entry& top = memo_[kEarly][Index(top_)];
    Charge(top.cost);  // a part of the target's own cost
    selfText_.clear();
    if (notes_ != nullptr) selfNotes_ = *notes_;
    TextOut self(selfText_);
    Emit(kEarly, top.size, {}, self, notes_ != nullptr ? &selfNotes_ : nullptr);
    if (upperSelf_) {
      for (char& ch : selfText_) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      }
    }
    selfFound_.clear();
    ScanInto(selfText_, selfFound_);
    selfBuilt_ = true;
  }

  // Appends the target as the entries of table give it (size bytes, worked out by Analyze),
  // then suffix; notes each replacement in notes, when given.
  void Emit(Table table, std::uint64_t size, std::string_view suffix, TextSink& out,
            TextOrigins* notes) {
    std::vector<Entry>& memo = memo_[table];
    const std::vector<Found>& kids = kids_[table];
    Writer w{out.Grow(static_cast<std::size_t>(size) + suffix.size())};
    char* const start = w.at;
    emitStack_.push_back({top_, 0, 0, 0});
    while (!emitStack_.empty()) {
      EmitFrame& f = emitStack_.back();
      Entry& e = memo[Index(f.t)];
      const std::string_view text = Source(f.t);
      if (f.next < e.kidCount) {
        const Found r = kids[e.kids + f.next];
        w.Put(text.data() + f.pos, r.pos - f.pos);
        f.pos = r.pos + refSize_;
        ++f.next;
        if (notes != nullptr)
          Note(*notes, static_cast<std::size_t>(w.at - start), r.t, text.substr(r.pos, refSize_));
        *w.at++ = ' ';
        if (IsDone(table, r.t)) {
          const Entry& c = memo[Index(r.t)];
          w.Put(done_.data() + keptAt_[Index(r.t)], static_cast<std::size_t>(c.size) - kFrameBytes);
          w.Put(kAfterInsert);
        } else {
          emitStack_.push_back({r.t, 0, 0, static_cast<std::size_t>(w.at - start)});
        }
      } else {
        w.Put(text.data() + f.pos, text.size() - f.pos);
        if (f.t != top_) {
          if (table == kFinal && !e.selfDep && !noting_) Keep(f.t, e, start + f.start, w.at);
          w.Put(kAfterInsert);
        }
        emitStack_.pop_back();
      }
    }
    w.Put(suffix);
  }

  // Notes the replacement of reference (of try t) at offset at of the text written so far.
  // The replacements are noted outer before inner and left to right, so the text before at is
  // final and each note is in the coordinates that the ones before it left.
  void Note(TextOrigins& notes, std::size_t at, int t, std::string_view reference) const {
    const std::size_t inserted = kFrameBytes + Source(t).size();
    notes.Replace(static_cast<std::int32_t>(at), static_cast<std::int32_t>(refSize_),
                  static_cast<std::int32_t>(inserted), std::string(reference),
                  noteSources_[Index(t)], t == selfTry_ ? &selfNotes_ : noteOrigins_[Index(t)]);
  }

  // The final expansion of try t is finished and kept, and may stand for its source here.
  bool IsDone(Table table, int t) const {
    return !noting_ && table == kFinal && t != selfTry_ && keptAt_[Index(t)] != kNotKept;
  }

  // Keeps the final expansion of try t, written at [from, to), for the targets after this one,
  // noting it with each source it inserts so that a change of one of them drops it.
  void Keep(int t, Entry& e, const char* from, const char* to) {
    keptAt_[Index(t)] = done_.size();
    done_.append(from, static_cast<std::size_t>(to - from));
    for (std::uint32_t i = 0; i < e.kidCount; ++i) {
      std::uint32_t& first = firstUser_[Index(kids_[kFinal][e.kids + i].t)];
      users_.push_back({t, first});
      first = static_cast<std::uint32_t>(users_.size() - 1);
    }
  }

  // Drops the kept expansions that hold source t, itself and nested.
  void Forget(int t) {
    if (firstUser_[Index(t)] == kNoUser) {  // the common case: nothing kept holds it
      keptAt_[Index(t)] = kNotKept;
      return;
    }
    forget_.assign(1, t);
    while (!forget_.empty()) {
      const int u = forget_.back();
      forget_.pop_back();
      std::size_t& kept = keptAt_[Index(u)];
      if (u != t && kept == kNotKept) continue;  // dropped already, and its users with it
      kept = kNotKept;
      std::uint32_t& first = firstUser_[Index(u)];
      for (std::uint32_t i = first; i != kNoUser; i = users_[i].next) {
        forget_.push_back(users_[i].user);
      }
      first = kNoUser;
    }
  }

  const char letter_;
  const int pairs_;
  const std::size_t refSize_;
  const int sections_;
  const int top_;  // the number of tries; also the memo slot of the target itself
  int end_;
  std::vector<std::string_view> sources_;
  std::vector<RefRun> found_;  // the references in each source, in pool_ once scanned
  FoundList pool_;             // grows over the pass: a source set anew is scanned anew

  std::vector<Entry> memo_[2];
  std::vector<Frame> stacks_[2];
  std::vector<Found> kids_[2];  // the references replaced in the entries, entry by entry
  std::uint64_t lowerBound_[2] = {0, 0};
  std::uint64_t nodes_[2] = {0, 0};
  std::vector<EmitFrame> emitStack_;
  std::uint32_t epoch_ = 0;
  // The kept final expansions, one after the other, and for each source the kept ones that
  // insert it directly. Each was charged in full by the target that made it, so all of them
  // together stay under the cap.
  std::string done_;
  // For each try of the final table, where its kept expansion (without the frame) starts in
  // done_, or kNotKept.
  static constexpr std::size_t kNotKept = SIZE_MAX;
  std::vector<std::size_t> keptAt_;
  // The users of a source: a list through users_, from firstUser_ (links dropped with it stay
  // unused in users_ until the pass ends).
  struct User {
    int user;
    std::uint32_t next;
  };
  static constexpr std::uint32_t kNoUser = UINT32_MAX;
  std::vector<User> users_;
  std::vector<std::uint32_t> firstUser_;
  std::vector<int> forget_;

  std::string_view target_;
  RefRun topFound_;
  std::vector<Insert> inserts_;
  FoundList scratchFound_;
  int selfTry_ = -1;
  bool selfBuilt_ = false;
  bool upperSelf_ = false;
  Text selfText_;
  FoundList selfFound_;
  MacroBudget* budget_ = nullptr;
  Place place_;

  bool noting_ = false;
  std::vector<TextOrigins::Source> noteSources_;
  std::vector<const TextOrigins*> noteOrigins_;
  TextOrigins* notes_ = nullptr;
  TextOrigins selfNotes_;  // the replacements in the self text
};

bool MayHoldReference(std::string_view text) {
  return text.find('!') != std::string_view::npos;
}

}  // namespace

void ExpandSectionMacros(std::vector<Text>& sections, MacroBudget& budget) {
  const int n = static_cast<int>(sections.size());
  // A section is pasted in upper case: the text as written for the sections after the target,
  // the expanded one for those before it. References cannot span an insertion, so every one
  // that the pass meets is, but for case, written in some section: only the sections named
  // there need an upper-case copy.
  std::vector<bool> named(sections.size(), false);
  for (const Text& text : sections) {
    if (text.size() < 4) continue;
    ForEachReference(text.data(), text.size() - 3, text.size(), 'P', true, [&](std::size_t p) {
      const char digits[2] = {Upper(text[p + 2]), Upper(text[p + 3])};
      const int j = HexPair(digits);
      if (j >= 0 && j < n) named[static_cast<std::size_t>(j)] = true;
    });
  }
  std::vector<Text> upper(sections.size());
  Expander expander('P', 1, n, n);
  for (int j = 0; j < n; ++j) {
    if (!named[static_cast<std::size_t>(j)]) continue;
    upper[static_cast<std::size_t>(j)] = UpperAscii(sections[static_cast<std::size_t>(j)]);
    expander.SetSource(j, upper[static_cast<std::size_t>(j)]);
  }
  Text expanded;
  TextOut sink(expanded);
  for (int i = 0; i < n; ++i) {
    Text& target = sections[static_cast<std::size_t>(i)];
    if (!MayHoldReference(target)) continue;
    expanded.clear();
    if (!expander.Expand(target, i, true, budget, Place{i, -1, -1}, sink).changed) continue;
    target.swap(expanded);
    if (!named[static_cast<std::size_t>(i)]) continue;
    upper[static_cast<std::size_t>(i)] = UpperAscii(target);
    expander.SetSource(i, upper[static_cast<std::size_t>(i)]);
  }
}

struct VoiceMacroPass::State {
  Expander expander{'T', 1, kVoices, kVoices};
  TextOrigins notes;
};

VoiceMacroPass::VoiceMacroPass() : state_(std::make_unique<State>()) {}
VoiceMacroPass::~VoiceMacroPass() = default;

void VoiceMacroPass::Run(Song& song, int section, const std::vector<std::string_view>& upperPieces,
                         MacroBudget& budget, bool noteOrigins, LoadedVoices& loaded) {
  // Entry m (the empty last one) is voice m; a reference past it fails. With 64 pieces or
  // more every voice number the pass tries is a piece.
  const int m = static_cast<int>(upperPieces.size()) - 1;
  const int end = std::min(m + 1, kVoices);
  Expander& expander = state_->expander;
  expander.Restart(end);
  for (int j = 0; j < end; ++j) expander.SetSource(j, upperPieces[static_cast<std::size_t>(j)]);
  if (noteOrigins) {
    expander.NoteOrigins();
    for (int j = 0; j < end; ++j) expander.SetSourceOrigins(j, {section, j}, nullptr);
  }
  for (int v = 0; v < m && v < kVoices; ++v) {
    // The four spaces after the piece hold no reference: the piece alone is expanded.
    const std::string_view piece = upperPieces[static_cast<std::size_t>(v)];
    bool changed = false;
    if (MayHoldReference(piece)) {
      TextOrigins& notes = state_->notes;
      notes = {};
      const Expander::Outcome got = expander.Expand(piece, -1, false, budget, Place{section, v, -1},
                                                    loaded, kVoicePadding, &notes);
      if (got.firstBad != kNoBadTry) {
        throw SongError("\"!T" + HexPad(got.firstBad, 2) + "\" names voice " +
                            std::to_string(got.firstBad) + ", but the section has only " +
                            std::to_string(m) + (m == 1 ? " voice" : " voices"),
                        Place{section, v, -1});
      }
      changed = got.changed;
      if (changed && noteOrigins) song.origins[{section, v}] = std::move(notes);
    }
    if (!changed) {
      Writer w{loaded.Grow(piece.size() + kVoicePadding.size())};
      w.Put(piece);
      w.Put(kVoicePadding);
    }
    loaded.Close(section, v);
  }
}

namespace {
std::size_t CellIndex(int section, int voice) {
  return static_cast<std::size_t>(section) * kVoices + static_cast<std::size_t>(voice);
}
}  // namespace

char* LoadedVoices::Grow(std::size_t n) {
  if (static_cast<std::size_t>(limit_ - end_) < n) {
    // A new block, large enough for the whole text: the text being written moves along.
    // Blocks of 64 KiB come from the heap (not mapped one by one), so the memory of those
    // released serves the texts written after them.
    const std::size_t written = static_cast<std::size_t>(end_ - text_);
    const std::size_t size = std::max<std::size_t>(64 << 10, written + n);
    auto bytes = std::make_unique_for_overwrite<char[]>(size);
    if (written > 0) std::memcpy(bytes.get(), text_, written);
    text_ = bytes.get();
    end_ = text_ + written;
    limit_ = text_ + size;
    blocks_.push_back({std::move(bytes), 0});
  }
  char* const at = end_;
  end_ += n;
  return at;
}

void LoadedVoices::Close(int section, int voice) {
  const std::size_t at = CellIndex(section, voice);
  if (cells_.size() <= at) cells_.resize(std::max(at + 1, 2 * cells_.size()));
  cells_[at] = {text_, static_cast<std::size_t>(end_ - text_)};
  text_ = end_;
  if (!blocks_.empty()) blocks_.back().lastCell = at;
}

std::string_view LoadedVoices::At(int section, int voice) const {
  const std::size_t at = CellIndex(section, voice);
  return at < cells_.size() ? cells_[at] : std::string_view{};
}

void LoadedVoices::Release(int section, int voice) {
  const std::size_t done = CellIndex(section, voice);
  // The last block is being written or may be: it stays.
  for (; released_ + 1 < blocks_.size() && blocks_[released_].lastCell <= done; ++released_) {
    blocks_[released_].bytes.reset();
  }
}

void ExpandCrossMacros(Song& song, MacroBudget& budget, bool noteOrigins, LoadedVoices& loaded) {
  const int sections = song.lastSection + 1;
  Expander expander('X', 2, sections, sections * kVoices);
  auto cell = [&](int s, int v) -> Text& {
    return song.voiceText[static_cast<std::size_t>(s)][static_cast<std::size_t>(v)];
  };
  for (int s = 0; s < sections; ++s) {
    for (int v = 0; v < kVoices; ++v) expander.SetSource(v * sections + s, loaded.At(s, v));
  }
  // The origins of a cell, once noted, stay at their place in the map.
  auto origins = [&](int s, int v) -> const TextOrigins* {
    const auto it = song.origins.find({s, v});
    return it == song.origins.end() ? nullptr : &it->second;
  };
  TextOrigins notes;
  if (noteOrigins) {
    expander.NoteOrigins();
    for (int s = 0; s < sections; ++s) {
      for (int v = 0; v < kVoices; ++v)
        expander.SetSourceOrigins(v * sections + s, {s, v}, origins(s, v));
    }
  }
  // Targets in grid order: a source before the target is inserted expanded, one after it as
  // loaded.
  for (int s = 0; s < sections; ++s) {
    for (int v = 0; v < kVoices; ++v) {
      const std::string_view target = loaded.At(s, v);  // as the "!T" pass left it
      Text& text = cell(s, v);
      const int own = v * sections + s;
      bool changed = false;
      if (target.size() >= expander.ReferenceSize()) {
        if (noteOrigins) {
          const TextOrigins* before = origins(s, v);
          notes = before != nullptr ? *before : TextOrigins{};
        }
        // A fresh string each time: its buffer is sized to the expansion exactly, where one
        // reused after a swap would grow to twice the old cell's and be freed the next time.
        Text expanded;
        TextOut sink(expanded);
        changed =
            expander.Expand(target, own, false, budget, Place{s, v, -1}, sink, {}, &notes).changed;
        if (changed) text.swap(expanded);
      }
      if (!changed) {
        text.assign(target);
        expander.MoveSource(own, text);
        loaded.Release(s, v);
        continue;
      }
      expander.SetSource(own, text);
      loaded.Release(s, v);
      if (noteOrigins) {
        TextOrigins& kept = song.origins[{s, v}];
        kept = std::move(notes);
        expander.SetSourceOrigins(own, {s, v}, &kept);
      }
    }
  }
}

}  // namespace quavlo
