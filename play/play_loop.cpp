// SPDX-License-Identifier: MIT
// The play loop: ticks of the engine on a clock, and the sending of their messages.
#include "play/play_loop.h"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sequencer/engine.h"
#include "song/song_error.h"

namespace quavlo {

const char* EndKindName(EndKind kind) {
  switch (kind) {
    case EndKind::kFinished:
      return "finished";
    case EndKind::kStopped:
      return "stopped";
    case EndKind::kTempo:
      return "tempo";
    case EndKind::kNewerVersion:
      return "newer-version";
    case EndKind::kLimit:
      return "limit";
    case EndKind::kFailure:
      return "failure";
    case EndKind::kInterrupted:
      return "interrupted";
  }
  return "?";
}

PlayEnd FailureEnd(const SongError& e, Stamp at) {
  PlayEnd end{EndKind::kFailure, e.Describe(), at, e.place(), e.cause()};
  end.reason = e.HasPlace() ? e.reason() : end.detail;
  return end;
}

PlayEnd FailureEnd(std::string detail, Stamp at, Place place) {
  PlayEnd end{EndKind::kFailure, std::move(detail), at, place};
  end.reason = end.detail;
  return end;
}

std::int64_t TickPeriodMs(std::int32_t tempo) {
  return (573 + tempo - 1) / tempo;
}

std::string ControlsError(int last, const PlayOptions& options) {
  const ControlNames& names = options.names;
  for (const auto& [name, section] :
       {std::pair{names.from, options.fromSection}, std::pair{names.to, options.toSection}}) {
    if (section && (*section < 0 || *section > last)) {
      return std::string(name) + " " + std::to_string(*section) +
             ": the song's sections are 0 to " + std::to_string(last);
    }
  }
  if (options.fromSection && options.toSection && *options.toSection < *options.fromSection) {
    return std::string(names.to) + " " + std::to_string(*options.toSection) + " comes before " +
           names.from + " " + std::to_string(*options.fromSection);
  }
  return {};
}

std::string ControlsError(const Song& song, const PlayOptions& options) {
  if (std::string bad = ControlsError(song.lastSection, options); !bad.empty()) return bad;
  // A voice number that no section loads is a voice the song does not have.
  std::bitset<64> present;
  for (int k = 0; k <= song.lastSection; ++k) {
    const auto& done = song.voiceDone[static_cast<std::size_t>(k)];
    for (std::size_t v = 0; v < done.size() && v < present.size(); ++v) {
      if (!done[v]) present.set(v);
    }
  }
  for (const auto& [name, named] : {std::pair{options.names.mute, options.namedMute},
                                    std::pair{options.names.solo, options.namedSolo}}) {
    const std::bitset<64> absent = named & ~present;
    if (absent.none()) continue;
    std::string list;
    for (std::size_t v = 0; v < absent.size(); ++v) {
      if (!absent[v]) continue;
      if (!list.empty()) list += ',';
      list += std::to_string(v);
    }
    std::string voices;
    for (std::size_t v = 0; v < present.size(); ++v) {
      if (!present[v]) continue;
      if (!voices.empty()) voices += ',';
      voices += std::to_string(v);
    }
    return std::string(name) + " " + list + ": the song has no voice " + list +
           " (its voices are " + (voices.empty() ? std::string("none") : voices) + ")";
  }
  return {};
}

namespace {

void StartUp(PlayState& st, MidiDevice& midi) {
  st.player.tempo = 60;
  midi.SetStamp({0, 0});
  midi.Open();
  for (std::uint8_t c = 0; c < 16; ++c) {
    midi.SetBendRange(c, 24);
    st.voices[c].bend = kBendCentre;
    midi.SendPitchBend(c, kBendCentre);
  }
  st.player.currentSection = 0;
}

enum class PassOutcome { kGoOn, kUntil, kEnd };

// Runs work (a tick, or the sending of one) for the pass at; true, with end filled, when it
// ends play.
template <class Work>
bool EndsPlay(Work&& work, const Stamp& at, PlayEnd& end) {
  try {
    work();
    return false;
  } catch (const SongError& e) {
    end = FailureEnd(e, at);
  } catch (const PlayInterrupted&) {
    end = PlayEnd{EndKind::kInterrupted, {}, at};
  } catch (const std::exception& e) {
    // An output or a box that fails in its own way (out of memory, say) ends play as a
    // failure of the song would: every channel silenced, the reason told.
    end = FailureEnd(DescribeFailure(e), at);
  }
  return true;
}

// The messages of a tick worked out ahead, kept until its time. The room for them is taken
// once; a tick that sends more makes it grow, before its wait.
class HeldMessages : public MessageOut {
 public:
  HeldMessages() { held_.reserve(kRoom); }
  void Send(const Stamp& at, std::int32_t packed) override { held_.push_back({at, packed}); }
  void SendTo(MessageOut& out) const {
    for (const Held& h : held_) out.Send(h.at, h.packed);
  }
  void Clear() { held_.clear(); }

 private:
  static constexpr std::size_t kRoom = 1024;
  struct Held {
    Stamp at;
    std::int32_t packed;
  };
  std::vector<Held> held_;
};

// A "!M" box met by a tick worked out ahead.
struct BoxAhead {};

class NoBoxAhead : public MessageBox {
 public:
  void Show(const Stamp&, std::string_view) override { throw BoxAhead{}; }
};

// The sections whose voices may show a box: a tick reads only its own section's text.
std::bitset<kMaxSections> SectionsWithBox(const Song& song) {
  std::bitset<kMaxSections> with;
  for (std::size_t s = 0; s < song.voiceText.size(); ++s) {
    for (const Text& text : song.voiceText[s]) {
      if (text.find("!M") != Text::npos) with.set(s);
    }
  }
  return with;
}

}  // namespace

// Works each tick out during the wait before it (PlayOptions::workAhead) on the play state
// itself, with its own device, whose messages are held for their time. A "!M" box must come
// between its tick's messages at the tick's time, and its wait for the user must come before
// the commands after it are read: a tick that reaches one is undone and runs at its time, as
// without working ahead. Undoing needs a copy of what a tick can change, taken only for a
// tick in a section that holds a box.
class TickAhead {
 public:
  TickAhead(const Song& song, PlayState& state, const std::bitset<64>& muted, ReadMeter* meter)
      : state_(state), seq_{song, state, midi_, box_, meter}, boxSections_(SectionsWithBox(song)) {
    midi_.SetMuted(muted);
    midi_.Open();
  }

  // Works out the tick of the pass at. The tick's own end of play (a failure, an interrupt)
  // is kept for after its messages.
  void WorkOut(const Stamp& at) {
    PlayerState& p = state_.player;
    auto& done = state_.voiceDone[p.currentSection];
    if (boxSections_[p.currentSection]) {
      undo_.voices = state_.voices;
      undo_.player = p;
      undo_.done = done;
    }
    midi_.SetStamp(at);
    try {
      ended_ = EndsPlay([&] { Tick(seq_); }, at, end_);
      ready_ = true;
    } catch (const BoxAhead&) {
      state_.voices = undo_.voices;
      p = undo_.player;
      done = undo_.done;
      held_.Clear();
    }
  }

  // True when the tick of the next pass has been worked out.
  bool ready() const { return ready_; }

  // Sends the held messages of the pass at to out; true, with end filled, when that or the
  // tick itself ends play.
  bool Send(MessageOut& out, const Stamp& at, PlayEnd& end) {
    ready_ = false;
    const bool failed = EndsPlay([&] { held_.SendTo(out); }, at, end);
    held_.Clear();
    if (failed) return true;
    if (ended_) end = std::move(end_);
    return ended_;
  }

  void Drop() {
    ready_ = false;
    held_.Clear();
  }

 private:
  struct Undo {
    std::array<VoiceState, kVoices> voices{};
    PlayerState player{};
    std::array<bool, kVoices> done{};
  };

  PlayState& state_;
  HeldMessages held_;
  MidiDevice midi_{held_};
  NoBoxAhead box_;
  Sequencer seq_;
  std::bitset<kMaxSections> boxSections_;  // sections whose text holds a box
  Undo undo_;
  bool ready_ = false;
  bool ended_ = false;
  PlayEnd end_;
};

namespace {

// The steps of a pass after its tick, in the order of the play loop. They touch only the
// play state (and the cursor), so that with working ahead they run before the wait.

// Whether every voice of the current section is done.
void TestSectionDone(PlayState& st) {
  PlayerState& p = st.player;
  const auto& done = st.voiceDone[p.currentSection];
  p.sectionDone = std::find(done.begin(), done.end(), false) == done.end();
}

// Counts the tick, and takes the answer of the stop-signal file polled before the wait: an
// end of play when the count would pass its width or the poll failed.
std::optional<PlayEnd> CountTick(PlayerState& p, const SongError* pollFailure, const Stamp& after) {
  if (p.tickCount == std::numeric_limits<std::int32_t>::max()) {
    return FailureEnd("the tick count passes 2147483647", after);
  }
  ++p.tickCount;
  if (pollFailure) {
    return FailureEnd(*pollFailure, after);
  }
  return std::nullopt;
}

// The requests to stop at this pass's section advance: the stop-signal file, the tick limit
// and a song that needs a newer player. Returns how play ends if it does (the last request
// taken decides).
EndKind TakeStopRequests(PlayerState& p, const PassLimits& lim, std::int64_t pass, bool requested) {
  EndKind why = EndKind::kFinished;
  if (requested) {
    p.sectionDone = true;
    p.stopRequested = true;
    why = EndKind::kStopped;
  }
  if (lim.tickLimit && pass >= *lim.tickLimit) {
    p.stopRequested = true;
    why = EndKind::kLimit;
  }
  if (p.needsNewerVersion) {
    p.stopRequested = true;
    why = EndKind::kNewerVersion;
  }
  return why;
}

// The section advance of a pass whose section is over or that stops, then the end of play
// past the last section (or the one play ends after), or on a request to stop. announce says
// that the observer is to hear of the new section once the wait is over.
PassOutcome AdvanceOrEnd(PlayState& st, const PassLimits& lim, EndKind why, const Stamp& after,
                         PlayEnd& end, bool& announce) {
  PlayerState& p = st.player;
  if (!AdvanceSection(st) || p.currentSection > p.lastSection ||
      (lim.toSection && p.currentSection > *lim.toSection)) {
    p.stopRequested = true;
  }
  if (p.stopRequested) {
    end = PlayEnd{why, {}, after};
    return PassOutcome::kEnd;
  }
  if (lim.untilSection && p.currentSection == *lim.untilSection) return PassOutcome::kUntil;
  announce = lim.observer != nullptr;
  return PassOutcome::kGoOn;
}

// All of them: the section test, the count of the tick, the requests to stop, and the section
// advance or the end of play. next is the time the next pass starts.
PassOutcome EndOfPass(PlayState& st, const PassLimits& lim, PassCursor& at, std::int64_t next,
                      bool requested, const SongError* pollFailure, PlayEnd& end, bool& announce) {
  PlayerState& p = st.player;
  const Stamp after{at.pass, next};
  TestSectionDone(st);
  if (std::optional<PlayEnd> failed = CountTick(p, pollFailure, after)) {
    end = std::move(*failed);
    return PassOutcome::kEnd;
  }
  const EndKind why = TakeStopRequests(p, lim, at.pass, requested);
  at.ms = next;
  if (!p.sectionDone && !p.stopRequested) return PassOutcome::kGoOn;
  return AdvanceOrEnd(st, lim, why, after, end, announce);
}

// One pass of the play loop after at. kEnd fills end (the caller silences the device); kUntil
// says the section advance reached untilSection. With ahead, the tick of the pass was worked
// out during the wait before it (but the first), and the tick of the next pass is worked out
// before this pass's wait.
PassOutcome OnePass(Sequencer& seq, Clock& clock, const PassLimits& lim, PassCursor& at,
                    PlayEnd& end, TickAhead* ahead = nullptr) {
  PlayState& st = seq.state;
  PlayerState& p = st.player;
  MidiDevice& midi = seq.midi;
  std::int64_t& pass = at.pass;
  std::int64_t& ms = at.ms;
  ++pass;
  midi.SetStamp({pass, ms});
  const bool ended = ahead && ahead->ready() ? ahead->Send(midi.out(), {pass, ms}, end)
                                             : EndsPlay([&] { Tick(seq); }, {pass, ms}, end);
  if (ended) return PassOutcome::kEnd;
  if (p.tempo == 0) {
    end = PlayEnd{EndKind::kTempo, {}, {pass, ms}};
    return PassOutcome::kEnd;
  }
  if (lim.observer && p.tempo != at.shownTempo) lim.observer->OnTempo(p.tempo, ms);
  at.shownTempo = p.tempo;
  // The tempo is read after the tick: a "T" takes effect on this very tick's wait.
  const std::int64_t next = ms + TickPeriodMs(p.tempo);
  // The stop-signal file of every 50th tick is read just before the wait, and its answer
  // taken after it, where the tick is counted: the poll (open, read, close) takes tens of
  // microseconds, which after the wait would make every 50th tick late by as much.
  const bool pollDue = lim.stop && p.tickCount < std::numeric_limits<std::int32_t>::max() &&
                       (p.tickCount + 1) % 50 == 0;
  bool requested = false;
  std::unique_ptr<SongError> pollFailure;  // rare: not a SongError made up on every pass
  if (pollDue) {
    try {
      requested = lim.stop->Poll();
    } catch (const SongError& e) {
      pollFailure = std::make_unique<SongError>(e);
    }
  }
  bool announce = false;
  PassOutcome outcome = PassOutcome::kGoOn;
  if (ahead) {
    outcome = EndOfPass(st, lim, at, next, requested, pollFailure.get(), end, announce);
    if (outcome == PassOutcome::kGoOn) ahead->WorkOut({pass + 1, next});
  }
  if (!clock.WaitUntil(next)) {
    if (ahead) ahead->Drop();
    end = PlayEnd{EndKind::kInterrupted, {}, {pass, next}};
    return PassOutcome::kEnd;
  }
  if (!ahead) outcome = EndOfPass(st, lim, at, next, requested, pollFailure.get(), end, announce);
  if (announce) lim.observer->OnSection(p.currentSection, p.lastSection, ms);
  return outcome;
}

// Records what a silent run leaves on each channel: program, controllers and bend, as a
// synth would hold them (messages MIDI cannot carry never reach one).
class ChannelSettings : public MessageOut {
 public:
  void Send(const Stamp& /*at*/, std::int32_t packed) override {
    if (!FitsMidi(packed)) return;
    const auto u = static_cast<std::uint32_t>(packed);
    Channel& c = channels_[u & 0x0F];
    const int d1 = static_cast<int>((u >> 8) & 0x7F);
    const int d2 = static_cast<int>((u >> 16) & 0x7F);
    switch ((u >> 4) & 0x0F) {
      case 0xB:
        if (d1 == 121) {
          // Reset all controllers keeps the bank, volume, pan and effect depths.
          for (int k = 0; k < 128; ++k) {
            const bool kept = k == 0 || k == 32 || k == 7 || k == 10 || (k >= 91 && k <= 95);
            if (!kept) c.value[static_cast<std::size_t>(k)] = -1;
          }
          c.bend = 8192;
        } else if (d1 < 120) {
          c.value[static_cast<std::size_t>(d1)] = static_cast<std::int16_t>(d2);
          c.order[static_cast<std::size_t>(d1)] = ++count_;
        }
        break;
      case 0xC:
        c.program = d1;
        break;
      case 0xE:
        c.bend = d1 + d2 * 128;
        break;
      default:
        break;
    }
  }

  // Bank select before the program, the other controllers in the order they were last set
  // (so a parameter number comes before its data entry), then the bend.
  void SendTo(MidiDevice& midi) const {
    for (std::uint8_t ch = 0; ch < 16; ++ch) {
      const Channel& c = channels_[ch];
      for (int bank : {0, 32}) {
        const std::int16_t v = c.value[static_cast<std::size_t>(bank)];
        if (v >= 0) midi.SendControlChange(ch, bank, static_cast<std::uint8_t>(v));
      }
      if (c.program >= 0) midi.SendProgramChange(ch, static_cast<std::uint8_t>(c.program));
      std::vector<int> rest;
      for (int k = 1; k < 120; ++k) {
        if (k != 32 && c.value[static_cast<std::size_t>(k)] >= 0) rest.push_back(k);
      }
      std::sort(rest.begin(), rest.end(), [&](int a, int b) {
        return c.order[static_cast<std::size_t>(a)] < c.order[static_cast<std::size_t>(b)];
      });
      for (int k : rest) {
        midi.SendControlChange(ch, k,
                               static_cast<std::uint8_t>(c.value[static_cast<std::size_t>(k)]));
      }
      if (c.bend != kBendCentre) midi.SendPitchBend(ch, c.bend);
    }
  }

 private:
  struct Channel {
    std::array<std::int16_t, 128> value = Unset();  // -1: never set
    std::array<std::uint32_t, 128> order{};         // when it was last set
    int program = -1;
    int bend = kBendCentre;  // as the start-up left it
  };
  static std::array<std::int16_t, 128> Unset() {
    std::array<std::int16_t, 128> a{};
    a.fill(-1);
    return a;
  }
  std::array<Channel, 16> channels_{};
  std::uint32_t count_ = 0;
};

class NoMessageBox : public MessageBox {
 public:
  void Show(const Stamp&, std::string_view) override {}
};

// The silent run gives up after an hour of play, and at once on an interrupt.
class SearchClock : public Clock {
 public:
  explicit SearchClock(bool (*interrupted)()) : interrupted_(interrupted) {}
  bool WaitUntil(std::int64_t ms) override {
    if (interrupted_ && interrupted_()) return false;
    return ms <= kFromSearchLimitMs;
  }

 private:
  bool (*interrupted_)();
};

// Counts what the voices read: ends play on an interrupt, and fails it past the limit at
// the section and voice that read the most.
class PlayMeter : public ReadMeter {
 public:
  PlayMeter(bool (*interrupted)(), std::optional<std::uint64_t> limit)
      : interrupted_(interrupted), limit_(limit) {
    if (limit_) perVoice_.assign(std::size_t{kMaxSections} * kVoices, 0);
  }

  void CheckInterrupt() override {
    if (interrupted_ && interrupted_()) throw PlayInterrupted{};
  }

  std::uint64_t CommandsLeft() const override {
    if (!limit_) return ReadMeter::CommandsLeft();
    return total_ < *limit_ ? *limit_ - total_ : 0;
  }

  void Count(const CommandContext& ctx, std::uint32_t commands) override {
    CheckInterrupt();
    if (!limit_) return;
    const std::size_t at = std::size_t{ctx.seq.state.player.currentSection} * kVoices +
                           static_cast<std::size_t>(ctx.voiceNumber);
    perVoice_[at] += commands;
    total_ += commands;
    if (total_ <= *limit_) return;
    const auto most = std::max_element(perVoice_.begin(), perVoice_.end());
    const auto n = static_cast<std::size_t>(most - perVoice_.begin());
    throw SongError(
        "the song reads more than " + std::to_string(*limit_) +
            " commands without ending; this voice reads the most of them: " + std::to_string(*most),
        Place{static_cast<int>(n / kVoices), static_cast<int>(n % kVoices), -1});
  }

 private:
  bool (*interrupted_)();
  std::optional<std::uint64_t> limit_;
  std::uint64_t total_ = 0;
  std::vector<std::uint64_t> perVoice_;  // by section and voice
};

}  // namespace

PlayRun::PlayRun(const Song& song, PlayState& state, MidiDevice& midi, MessageBox& box,
                 Clock& clock, const PlayOptions& options)
    : song_(song),
      state_(state),
      midi_(midi),
      clock_(clock),
      options_(options),
      seq_{song, state, midi, box} {
  limits_.tickLimit = options.tickLimit;
  limits_.stop = options.stop;
  limits_.observer = options.observer;
  limits_.toSection = options.toSection;
  if (options.interrupted || options.commandLimit) {
    meter_ = std::make_unique<PlayMeter>(options.interrupted, options.commandLimit);
    seq_.meter = meter_.get();
  }
  if (options.workAhead) {
    ahead_ = std::make_unique<TickAhead>(song, state, options.muted, meter_.get());
  }
}

PlayRun::~PlayRun() = default;

void PlayRun::Finish(PlayEnd end) {
  if (ahead_) ahead_->Drop();
  midi_.SetStamp(end.at);
  midi_.SilenceAndClose();
  end_ = std::move(end);
}

void PlayRun::Begin() {
  started_ = true;
  if (std::string bad = ControlsError(song_, options_); !bad.empty()) {
    end_ = FailureEnd(std::move(bad), {0, 0});
    return;
  }
  midi_.SetMuted(options_.muted);
  StartUp(state_, midi_);
  PlayerState& p = state_.player;

  if (options_.fromSection && *options_.fromSection > 0) {
    ChannelSettings settings;
    MidiDevice silent(settings);
    silent.SetMuted(options_.muted);
    silent.Open();
    NoMessageBox noBox;
    Sequencer before{song_, state_, silent, noBox};
    before.meter = meter_.get();
    SearchClock search(options_.interrupted);
    PassLimits lim;
    lim.untilSection = *options_.fromSection;
    PlayEnd end;
    PassOutcome outcome;
    do {
      outcome = OnePass(before, search, lim, at_, end);
    } while (outcome == PassOutcome::kGoOn);
    if (outcome == PassOutcome::kEnd) {
      // Interrupted, or the song ended, failed or asked for a newer player before the start
      // section.
      if (end.kind == EndKind::kInterrupted && options_.interrupted && options_.interrupted()) {
        Finish(PlayEnd{EndKind::kInterrupted, {}, {0, 0}});
        return;
      }
      if (end.kind == EndKind::kInterrupted) {
        Finish(FailureEnd("section " + std::to_string(*options_.fromSection) +
                              " is not reached within an hour of play",
                          {0, 0}, end.place));
      } else if (end.kind == EndKind::kFailure) {
        // "before section N: " comes in front of the song place: the reason is all of it.
        Finish(FailureEnd(
            "before section " + std::to_string(*options_.fromSection) + ": " + end.detail, {0, 0},
            end.place));
      } else {
        Finish(PlayEnd{end.kind, end.detail, {0, 0}, end.place});
      }
      return;
    }
    midi_.SetStamp({0, 0});
    settings.SendTo(midi_);
    at_ = PassCursor{};
  }
  if (options_.observer) options_.observer->OnSection(p.currentSection, p.lastSection, 0);
}

bool PlayRun::Step() {
  if (end_) return true;
  if (!started_) {
    Begin();
    return end_.has_value();
  }
  if (OnePass(seq_, clock_, limits_, at_, pending_, ahead_.get()) == PassOutcome::kEnd) {
    Finish(std::move(pending_));
  }
  return end_.has_value();
}

void PlayRun::Run() {
  if (!started_) Begin();
  while (!end_) {
    if (OnePass(seq_, clock_, limits_, at_, pending_, ahead_.get()) == PassOutcome::kEnd) {
      Finish(std::move(pending_));
    }
  }
}

void PlayRun::Stop() {
  if (end_) return;
  started_ = true;
  Finish(PlayEnd{EndKind::kStopped, {}, {at_.pass, at_.ms}});
}

std::int64_t PlayRun::pass() const {
  return started_ ? at_.pass : -1;
}

std::int64_t PlayRun::ms() const {
  return end_ ? end_->at.ms : at_.ms;
}

PlayEnd Play(const Song& song, PlayState& st, MidiDevice& midi, MessageBox& box, Clock& clock,
             const PlayOptions& options) {
  PlayRun run(song, st, midi, box, clock, options);
  run.Run();
  return run.end();
}

PlayEnd Play(const Song& song, MessageOut& out, MessageBox& box, Clock& clock,
             const PlayOptions& options) {
  PlayState st = InitialPlayState(song);
  MidiDevice midi(out);
  return Play(song, st, midi, box, clock, options);
}

}  // namespace quavlo
