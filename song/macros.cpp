#include "song/macros.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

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

// Two upper-case hexadecimal digits, or -1.
int HexPair(const char* p) {
  const int hi = kHexValue[static_cast<unsigned char>(p[0])];
  const int lo = kHexValue[static_cast<unsigned char>(p[1])];
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

std::string CapText(std::uint64_t cap) {
  if (cap % (std::uint64_t{1} << 20) == 0) return std::to_string(cap >> 20) + " MiB";
  return std::to_string(cap) + " bytes";
}

// A reference of the pass in a text: where it starts and its try.
struct Found {
  std::size_t pos;
  int t;
};
using FoundList = std::vector<Found>;

// The references found in one text: a run of a list.
struct RefRun {
  const FoundList* list = nullptr;
  std::uint32_t begin = 0;
  std::uint32_t count = 0;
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
        found_(Index(top_)) {
    for (auto& table : memo_) table.resize(Index(top_) + 1);
  }

  // What try t inserts between the spaces: upper case already, alive while it is in use.
  void SetSource(int t, std::string_view text) {
    sources_[Index(t)] = text;
    found_[Index(t)].list = nullptr;
  }

  struct Outcome {
    bool changed = false;      // a reference was replaced: out holds the expanded target
    int firstBad = kNoBadTry;  // the lowest number at or past end left in the result
  };

  // Expands target, whose own try is selfTry (-1: none), charging budget; fails at place when
  // the budget's cap is crossed. upperSelf: the self text is inserted in upper case. When a
  // reference is replaced, out becomes the expanded target followed by suffix.
  Outcome Expand(std::string_view target, int selfTry, bool upperSelf, MacroBudget& budget,
                 Place place, Text& out, std::string_view suffix = {}) {
    ++epoch_;
    target_ = target;
    selfTry_ = selfTry;
    selfBuilt_ = false;
    upperSelf_ = upperSelf;
    budget_ = &budget;
    place_ = place;
    // In the "!X" pass the target is its own source text: scan it once.
    if (selfTry >= 0 && sources_[Index(selfTry)].data() == target.data() &&
        sources_[Index(selfTry)].size() == target.size()) {
      topFound_ = FoundIn(selfTry);
    } else {
      scratchFound_.clear();
      ScanInto(target, scratchFound_);
      topFound_ = {&scratchFound_, 0, static_cast<std::uint32_t>(scratchFound_.size())};
    }

    Analyze(kFinal, end_);
    const Entry& top = memo_[kFinal][Index(top_)];
    Charge(top.cost);
    budget.used += top.cost;
    Outcome outcome;
    outcome.firstBad = top.firstBad;
    if (top.cost > 0) {
      outcome.changed = true;
      out.clear();
      Emit(kFinal, top.size, suffix, out);
    }
    return outcome;
  }

 private:
  // Two memo tables: the final one, with every try, and the early one, with the tries before
  // the target's own, which gives the self text.
  enum Table { kFinal = 0, kEarly = 1 };

  struct Entry {
    std::uint32_t epoch = 0;     // the target it was worked out for
    std::uint32_t kids = 0;      // its first reference replaced, in kids_ of its table
    std::uint32_t kidCount = 0;  // the references replaced in it
    int firstBad = kNoBadTry;    // lowest number past end left in it
    std::uint64_t cost = 0;      // charge of this insertion, nested ones included
    std::uint64_t size = 0;      // bytes it inserts
  };
  struct Frame {
    int t;
    std::uint32_t next;  // its next reference replaced
  };
  struct EmitFrame {
    int t;
    std::uint32_t next;  // its next reference replaced
    std::size_t pos;     // the text written so far
  };

  static std::size_t Index(int t) { return static_cast<std::size_t>(t); }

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

  // Appends every reference of the pass in text to out, left to right.
  void ScanInto(std::string_view text, FoundList& out) const {
    const char* const data = text.data();
    std::size_t p = 0;
    while (p + refSize_ <= text.size()) {
      const void* hit = std::memchr(data + p, '!', text.size() - refSize_ + 1 - p);
      if (hit == nullptr) return;
      p = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
      const int t = TryAt(data + p);
      if (t >= 0) {
        out.push_back({p, t});
        p += refSize_;
      } else {
        ++p;
      }
    }
  }

  // The references in source t, scanned when first needed after it was set.
  RefRun FoundIn(int t) {
    RefRun& run = found_[Index(t)];
    if (run.list == nullptr) {
      run.list = &pool_;
      run.begin = static_cast<std::uint32_t>(pool_.size());
      ScanInto(sources_[Index(t)], pool_);
      run.count = static_cast<std::uint32_t>(pool_.size()) - run.begin;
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
      if (c.epoch != epoch_) {
        Open(table, child, limit);
        continue;
      }
      e.cost = SatAdd(e.cost, c.cost);
      e.size = SatAdd(e.size, c.size);
      e.firstBad = std::min(e.firstBad, c.firstBad);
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
    e.kidCount = static_cast<std::uint32_t>(kids.size()) - e.kids;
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
    Analyze(kEarly, selfTry_);
    const Entry& top = memo_[kEarly][Index(top_)];
    Charge(top.cost);  // a part of the target's own cost
    selfText_.clear();
    Emit(kEarly, top.size, {}, selfText_);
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
  // then suffix.
  void Emit(Table table, std::uint64_t size, std::string_view suffix, Text& out) {
    const std::vector<Entry>& memo = memo_[table];
    const std::vector<Found>& kids = kids_[table];
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(size) + suffix.size());
    char* w = out.data() + start;
    auto put = [&w](const char* from, std::size_t n) {
      if (n == 0) return;  // an empty source may have no storage at all
      std::memcpy(w, from, n);
      w += n;
    };
    emitStack_.push_back({top_, 0, 0});
    while (!emitStack_.empty()) {
      EmitFrame& f = emitStack_.back();
      const Entry& e = memo[Index(f.t)];
      const std::string_view text = Source(f.t);
      if (f.next < e.kidCount) {
        const Found r = kids[e.kids + f.next];
        put(text.data() + f.pos, r.pos - f.pos);
        f.pos = r.pos + refSize_;
        ++f.next;
        *w++ = ' ';
        emitStack_.push_back({r.t, 0, 0});
      } else {
        put(text.data() + f.pos, text.size() - f.pos);
        if (f.t != top_) put(kAfterInsert.data(), kAfterInsert.size());
        emitStack_.pop_back();
      }
    }
    put(suffix.data(), suffix.size());
  }

  const char letter_;
  const int pairs_;
  const std::size_t refSize_;
  const int sections_;
  const int top_;  // the number of tries; also the memo slot of the target itself
  const int end_;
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

  std::string_view target_;
  RefRun topFound_;
  FoundList scratchFound_;
  int selfTry_ = -1;
  bool selfBuilt_ = false;
  bool upperSelf_ = false;
  Text selfText_;
  FoundList selfFound_;
  MacroBudget* budget_ = nullptr;
  Place place_;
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
    for (std::size_t p = text.find('!'); p != Text::npos && p + 4 <= text.size();
         p = text.find('!', p + 1)) {
      if (text[p + 1] != 'P' && text[p + 1] != 'p') continue;
      const Text digits = UpperAscii(std::string_view(text).substr(p + 2, 2));
      const int j = HexPair(digits.data());
      if (j >= 0 && j < n) named[static_cast<std::size_t>(j)] = true;
    }
  }
  std::vector<Text> upper(sections.size());
  Expander expander('P', 1, n, n);
  for (int j = 0; j < n; ++j) {
    if (!named[static_cast<std::size_t>(j)]) continue;
    upper[static_cast<std::size_t>(j)] = UpperAscii(sections[static_cast<std::size_t>(j)]);
    expander.SetSource(j, upper[static_cast<std::size_t>(j)]);
  }
  Text expanded;
  for (int i = 0; i < n; ++i) {
    Text& target = sections[static_cast<std::size_t>(i)];
    if (!MayHoldReference(target)) continue;
    if (!expander.Expand(target, i, true, budget, Place{i, -1, -1}, expanded).changed) continue;
    target.swap(expanded);
    if (!named[static_cast<std::size_t>(i)]) continue;
    upper[static_cast<std::size_t>(i)] = UpperAscii(target);
    expander.SetSource(i, upper[static_cast<std::size_t>(i)]);
  }
}

void ExpandVoiceMacros(Song& song, int section, const std::vector<Text>& upperPieces,
                       MacroBudget& budget) {
  // Entry m (the empty last one) is voice m; a reference past it fails. With 64 pieces or
  // more every voice number the pass tries is a piece.
  const int m = static_cast<int>(upperPieces.size()) - 1;
  const int end = std::min(m + 1, kVoices);
  Expander expander('T', 1, kVoices, end);
  for (int j = 0; j < end; ++j) expander.SetSource(j, upperPieces[static_cast<std::size_t>(j)]);
  for (int v = 0; v < m && v < kVoices; ++v) {
    // The four spaces after the piece hold no reference: the piece alone is expanded.
    const Text& piece = upperPieces[static_cast<std::size_t>(v)];
    Text& text = song.voiceText[static_cast<std::size_t>(section)][static_cast<std::size_t>(v)];
    if (MayHoldReference(piece)) {
      const Expander::Outcome out =
          expander.Expand(piece, -1, false, budget, Place{section, v, -1}, text, kVoicePadding);
      if (out.firstBad != kNoBadTry) {
        throw SongError("\"!T" + HexPad(out.firstBad, 2) + "\" names voice " +
                            std::to_string(out.firstBad) + ", but the section has only " +
                            std::to_string(m) + (m == 1 ? " voice" : " voices"),
                        Place{section, v, -1});
      }
      if (out.changed) continue;
    }
    text.reserve(piece.size() + kVoicePadding.size());
    text = piece;
    text += kVoicePadding;
  }
}

void ExpandCrossMacros(Song& song, MacroBudget& budget) {
  const int sections = song.lastSection + 1;
  Expander expander('X', 2, sections, sections * kVoices);
  auto cell = [&](int s, int v) -> Text& {
    return song.voiceText[static_cast<std::size_t>(s)][static_cast<std::size_t>(v)];
  };
  for (int s = 0; s < sections; ++s) {
    for (int v = 0; v < kVoices; ++v) expander.SetSource(v * sections + s, cell(s, v));
  }
  // Targets in grid order: a source before the target is inserted expanded, one after it as
  // loaded.
  Text expanded;
  for (int s = 0; s < sections; ++s) {
    for (int v = 0; v < kVoices; ++v) {
      Text& target = cell(s, v);
      if (!MayHoldReference(target)) continue;
      const int own = v * sections + s;
      if (!expander.Expand(target, own, false, budget, Place{s, v, -1}, expanded).changed) {
        continue;
      }
      target.swap(expanded);
      expander.SetSource(own, target);
    }
  }
}

}  // namespace quavlo
