// SPDX-License-Identifier: MIT
// --export: a song as a Standard MIDI File.
#include "tools/export_midi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "play/text_escape.h"
#include "song/song_error.h"
#include "tools/check_findings.h"

namespace quavlo {

namespace {

char* Be(char* out, std::uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) *out++ = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// Program change and channel pressure carry one data byte.
bool OneDataByte(std::uint32_t status) {
  const std::uint32_t kind = status >> 4;
  return kind == 0xC || kind == 0xD;
}

constexpr std::size_t kStartUpMessages = 64;

// The ticks of play a quarter note that the tempo events count: the beat, or (with a division
// and no beat) the division, one MIDI tick a tick of play.
int BeatOf(const SmfSettings& s) {
  return s.beat > 0 ? s.beat : s.division;
}

// The time signature's denominator as a power of 2.
char Log2(int denominator) {
  char n = 0;
  while (denominator > 1) {
    denominator /= 2;
    ++n;
  }
  return n;
}

}  // namespace

int ExactDivisionStep(int beat, std::int64_t ticksGcd) {
  if (beat <= 0) return 1;
  if (ticksGcd <= 0) return 1;
  return static_cast<int>(beat / std::gcd(static_cast<std::int64_t>(beat), ticksGcd));
}

int DefaultDivision(std::int64_t noteTicks, std::int64_t periodMs, std::int64_t slowestPeriodMs) {
  std::int64_t d = std::clamp<std::int64_t>(noteTicks, 1, kSmfMostDivision);
  while (d * periodMs >= 700 && d % 2 == 0) d /= 2;
  d = std::min(d, kSmfMostQuarterUs / (slowestPeriodMs * 1000));
  return static_cast<int>(std::max<std::int64_t>(d, 1));
}

std::string DivisionError(int division, std::int64_t slowestPeriodMs) {
  const std::int64_t us = std::int64_t{division} * slowestPeriodMs * 1000;
  if (us <= kSmfMostQuarterUs) return {};
  return "a beat of " + std::to_string(division) + " ticks a quarter note does not fit: the " +
         "song's slowest tick lasts " + std::to_string(slowestPeriodMs) +
         " ms, which makes a quarter note of " + std::to_string(us) +
         " microseconds, and a MIDI tempo holds at most " + std::to_string(kSmfMostQuarterUs) +
         "; this song takes at most " +
         std::to_string(kSmfMostQuarterUs / (slowestPeriodMs * 1000));
}

void ByteBlocks::NextBlock() {
  if (write_ && !blocks_.empty()) {
    write_(written_, blocks_.back().get(), kBlock);
    written_ += kBlock;
    return;
  }
  blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
  log_->push_back(id_);
}

void ByteBlocks::WriteRest() {
  if (size_ > written_) write_(written_, blocks_.back().get(), size_ - written_);
  written_ = size_;
}

void ByteBlocks::MoveBlock(std::size_t i, char* out) {
  if (out) std::memcpy(out + i * kBlock, blocks_[i].get(), std::min(kBlock, size_ - i * kBlock));
  blocks_[i].reset();
}

SmfEncoder::SmfEncoder(const SmfSettings& settings, std::string_view title) : settings_(settings) {
  for (std::uint8_t i = 0; i < 17; ++i) tracks_.emplace_back(blockLog_, i);
  lastNoteOn_.fill(-1);
  Meta(0, 0x03, Cp1252ToUtf8(title));
  const char signature[4] = {
      static_cast<char>(settings_.timeNumerator > 0 ? settings_.timeNumerator : 4),
      Log2(settings_.timeDenominator), 0x18, 0x08};  // 24 clocks a click
  Meta(0, 0x58, std::string_view(signature, 4));
  timeSignatureAt_ = tracks_[0].bytes.size() - 4;
  TempoEvent(0, periodMs_);
}

std::int64_t SmfEncoder::TickAt(std::int64_t ms) {
  const std::int64_t play = PlayTickAt(ms);
  // With a division of its own, the file counts its MIDI ticks from the beat: the nearest to
  // each time of play.
  if (settings_.division <= 0 || settings_.beat <= 0 || settings_.division == settings_.beat) {
    return play;
  }
  const std::int64_t scaled = play * settings_.division;
  return (scaled + settings_.beat / 2) / settings_.beat;
}

std::int64_t SmfEncoder::PlayTickAt(std::int64_t ms) const {
  const std::int64_t since = ms - segmentMs_;
  // Play moves on tick by tick, so every time is a whole number of ticks of its period.
  if (since < 0 || since % periodMs_ != 0) {
    throw SongError("the time " + std::to_string(ms) + " ms falls between two ticks of " +
                    std::to_string(periodMs_) + " ms from " + std::to_string(segmentMs_) + " ms");
  }
  return segmentTick_ + since / periodMs_;
}

void SmfEncoder::Quantity(Track& track, std::uint32_t v) {
  char buf[4];
  int n = 0;
  buf[n++] = static_cast<char>(v & 0x7F);
  while ((v >>= 7) != 0) buf[n++] = static_cast<char>(0x80 | (v & 0x7F));
  while (n > 0) track.bytes.Push(buf[--n]);
}

void SmfEncoder::Delta(Track& track, std::int64_t tick) {
  const std::int64_t delta = tick - track.lastTick;
  if (delta < 0 || delta > 0x0FFFFFFF) {
    throw SongError("a time step of " + std::to_string(delta) + " ticks does not fit a MIDI file");
  }
  track.lastTick = tick;
  Quantity(track, static_cast<std::uint32_t>(delta));
}

void SmfEncoder::Meta(std::int64_t tick, std::uint8_t type, std::string_view data) {
  Track& t = tracks_[0];
  Delta(t, tick);
  t.bytes.Push('\xFF');
  t.bytes.Push(static_cast<char>(type));
  Quantity(t, static_cast<std::uint32_t>(data.size()));
  t.bytes.Append(data);
  t.running = 0;  // a meta event ends running status
}

void SmfEncoder::TempoEvent(std::int64_t tick, std::int64_t periodMs) {
  if (!tempos_.empty() && tempos_.back().tick == tick) {
    tempos_.back().periodMs = periodMs;  // the tick's period, now known
  } else if (tempos_.empty() || tempos_.back().periodMs != periodMs) {
    // The microseconds are set once the division is known (streamed, it is).
    char us[3] = {0, 0, 0};
    if (streamed_) Be(us, static_cast<std::uint32_t>(periodMs * 1000 * BeatOf(settings_)), 3);
    Meta(tick, 0x51, std::string_view(us, 3));
    tempos_.push_back({tracks_[0].bytes.size() - 3, tick, periodMs});
  }
}

void SmfEncoder::Message(const Stamp& at, std::int32_t packed) {
  ++seen_;
  if (!FitsMidi(packed)) {
    ++dropped_;
    return;
  }
  const auto u = static_cast<std::uint32_t>(packed);
  const std::uint32_t status = u & 0xFF;
  const std::uint32_t d1 = (u >> 8) & 0x7F;
  const std::uint32_t d2 = (u >> 16) & 0x7F;
  const std::size_t channel = status & 0x0F;
  const std::int64_t play = PlayTickAt(at.ms);
  const std::int64_t tick = TickAt(at.ms);
  // The voices' messages (not the player's own start-up and end, whose time is the end of
  // play, a tick after the last section's notes).
  if (at.voice >= 0) {
    ticksGcd_ = std::gcd(ticksGcd_, play);
    if (settings_.division > 0 && settings_.beat > 0 &&
        play * settings_.division % settings_.beat != 0) {
      ++betweenTicks_;
    }
  }

  Track& ch = tracks_[1 + channel];
  // The start-up (its first messages) and the end (channel mode messages) reach every
  // channel; the others come from a voice or the settings of a start section.
  const bool mode = (status >> 4) == 0xB && d1 >= 120;
  // A note-off alone (the one of note 0 that a voice's first note sends) makes no track.
  const bool noteOff = (status >> 4) == 0x8 || ((status >> 4) == 0x9 && d2 == 0);
  if (!noteOff && (at.voice >= 0 || (seen_ > kStartUpMessages && !mode))) ch.used = true;
  if ((status >> 4) == 0xC && ch.program < 0) ch.program = static_cast<int>(d1);
  if ((status >> 4) == 0x9 && d2 > 0 && at.voice >= 0 && at.voice < 64) {
    std::int64_t& last = lastNoteOn_[static_cast<std::size_t>(at.voice)];
    if (last >= 0 && play > last && play - last < static_cast<std::int64_t>(kLongestNote)) {
      ++noteLengths_[static_cast<std::size_t>(play - last)];
    }
    last = play;
  }

  Track& t = settings_.format == 0 ? tracks_[0] : ch;
  Delta(t, tick);
  if (status != t.running) t.bytes.Push(static_cast<char>(status));
  t.running = static_cast<std::uint8_t>(status);
  t.bytes.Push(static_cast<char>(d1));
  if (!OneDataByte(status)) t.bytes.Push(static_cast<char>(d2));
}

void SmfEncoder::Box(const Stamp& at, std::string_view text) {
  Meta(TickAt(at.ms), 0x01, Cp1252ToUtf8(text));
}

void SmfEncoder::Section(int section, std::int64_t ms) {
  sectionStarts_.push_back(PlayTickAt(ms));
  Meta(TickAt(ms), 0x06, "section " + std::to_string(section));
}

void SmfEncoder::Tempo(std::int32_t tempo, std::int64_t ms) {
  const std::int64_t play = PlayTickAt(ms);
  const std::int64_t tick = TickAt(ms);
  const std::int64_t period = TickPeriodMs(tempo);
  ticksOfPeriod_[static_cast<std::size_t>(periodMs_)] += play - segmentTick_;
  segmentMs_ = ms;
  segmentTick_ = play;
  periodMs_ = period;
  TempoEvent(tick, period);
}

int SmfEncoder::FoundNumerator(std::int64_t endTick) const {
  // Each section a whole number of bars of 3 beats, not all of 4, and 4 bars at least (a
  // section starts one tick after its last note ends: a tick more or less counts as a whole
  // beat). A shorter song shows no metre.
  bool threes = !sectionStarts_.empty();
  bool allFours = true;
  std::int64_t total = 0;
  for (std::size_t i = 0; i < sectionStarts_.size() && threes; ++i) {
    const std::int64_t end = i + 1 < sectionStarts_.size() ? sectionStarts_[i + 1] : endTick;
    const std::int64_t length = end - sectionStarts_[i];
    const std::int64_t beats = (length + beat_ / 2) / beat_;
    if (beats == 0 || std::abs(length - beats * beat_) > 1) return 4;
    threes = beats % 3 == 0;
    allFours = allFours && beats % 4 == 0;
    total += beats;
  }
  return threes && !allFours && total >= 12 ? 3 : 4;
}

bool SmfEncoder::Emitted(std::size_t track) const {
  return track == 0 || (settings_.format == 1 && tracks_[track].used);
}

std::string SmfEncoder::Finish(std::int64_t endMs) {
  const std::int64_t playEnd = PlayTickAt(endMs);
  const std::int64_t end = TickAt(endMs);
  ticksOfPeriod_[static_cast<std::size_t>(periodMs_)] += playEnd - segmentTick_;

  std::int64_t slowest = 1;
  for (const TempoSlot& s : tempos_) slowest = std::max(slowest, s.periodMs);
  if (BeatOf(settings_) > 0) {
    beat_ = BeatOf(settings_);
    if (std::string bad = DivisionError(beat_, slowest); !bad.empty()) return bad;
  } else {
    const auto note = std::max_element(noteLengths_.begin(), noteLengths_.end());
    const std::int64_t noteTicks = *note > 0 ? note - noteLengths_.begin() : 12;
    const auto longest = std::max_element(ticksOfPeriod_.begin(), ticksOfPeriod_.end());
    const std::int64_t period = *longest > 0 ? longest - ticksOfPeriod_.begin() : periodMs_;
    beat_ = DefaultDivision(noteTicks, period, slowest);
  }
  division_ = settings_.division > 0 ? settings_.division : beat_;
  timeNumerator_ = settings_.timeNumerator > 0 ? settings_.timeNumerator : FoundNumerator(playEnd);
  if (!streamed_) {
    tracks_[0].bytes.Set(timeSignatureAt_, static_cast<char>(timeNumerator_));
  }
  for (const TempoSlot& s : streamed_ ? std::vector<TempoSlot>{} : tempos_) {
    char us[3];
    Be(us, static_cast<std::uint32_t>(s.periodMs * 1000 * beat_), 3);
    for (std::size_t i = 0; i < 3; ++i) tracks_[0].bytes.Set(s.at + i, us[i]);
  }
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    if (!Emitted(i)) continue;
    Track& t = tracks_[i];
    Delta(t, end);
    t.bytes.Append(std::string_view("\xFF\x2F\x00", 3));
    if (i == 0) continue;
    const int channel = static_cast<int>(i) - 1;
    const std::string name = channel == 9 ? "Drums" : GeneralMidiName(std::max(t.program, 0));
    t.name = std::string("\x00\xFF\x03", 3) + static_cast<char>(name.size()) + name;
  }
  return {};
}

std::size_t SmfEncoder::size() const {
  std::size_t n = 14;
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    if (Emitted(i)) n += 8 + tracks_[i].name.size() + tracks_[i].bytes.size();
  }
  return n;
}

std::vector<std::size_t> SmfEncoder::EventStarts() const {
  std::vector<std::size_t> starts(tracks_.size(), 0);
  std::size_t at = 14;
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    if (!Emitted(i)) continue;
    starts[i] = at + 8 + tracks_[i].name.size();
    at = starts[i] + tracks_[i].bytes.size();
  }
  return starts;
}

void SmfEncoder::WriteHeads(
    const std::function<void(std::size_t, const char*, std::size_t)>& write) const {
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < tracks_.size(); ++i) count += Emitted(i) ? 1u : 0u;
  char head[14] = {'M', 'T', 'h', 'd'};
  char* at = Be(head + 4, 6, 4);
  at = Be(at, static_cast<std::uint32_t>(settings_.format), 2);
  at = Be(at, count, 2);
  Be(at, static_cast<std::uint32_t>(division_), 2);
  write(0, head, sizeof head);
  const std::vector<std::size_t> starts = EventStarts();
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    if (!Emitted(i)) continue;
    const Track& t = tracks_[i];
    std::string track = "MTrk";
    track.resize(8);
    Be(track.data() + 4, static_cast<std::uint32_t>(t.name.size() + t.bytes.size()), 4);
    track += t.name;
    write(starts[i] - track.size(), track.data(), track.size());
  }
}

void SmfEncoder::MoveTo(char* out) {
  WriteHeads(
      [&](std::size_t at, const char* bytes, std::size_t n) { std::memcpy(out + at, bytes, n); });
  const std::vector<std::size_t> starts = EventStarts();
  // The newest block first, so that the memory goes back as the blocks are freed (blocks of
  // the tracks left out are freed too).
  std::vector<std::size_t> left(tracks_.size());
  for (std::size_t i = 0; i < tracks_.size(); ++i) left[i] = tracks_[i].bytes.blocks();
  for (auto it = blockLog_.rbegin(); it != blockLog_.rend(); ++it) {
    tracks_[*it].bytes.MoveBlock(--left[*it], starts[*it] > 0 ? out + starts[*it] : nullptr);
  }
  blockLog_.clear();
}

void SmfEncoder::StreamTo(const TrackWrite& write, std::int64_t firstPeriodMs) {
  streamed_ = true;
  // Play sets the first period after its first tick, when the first track's opening bytes
  // may have gone out already: the first play has told it.
  periodMs_ = firstPeriodMs;
  tempos_.front().periodMs = firstPeriodMs;
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    tracks_[i].bytes.StreamTo(
        [write, i](std::size_t at, const char* bytes, std::size_t n) { write(i, at, bytes, n); });
  }
  // The opening tempo event, written before the division was set.
  for (const TempoSlot& t : tempos_) {
    char us[3];
    Be(us, static_cast<std::uint32_t>(t.periodMs * 1000 * BeatOf(settings_)), 3);
    for (std::size_t i = 0; i < 3; ++i) tracks_[0].bytes.Set(t.at + i, us[i]);
  }
}

void SmfEncoder::StreamEnd() {
  for (Track& t : tracks_) t.bytes.WriteRest();
}

SmfStream StreamSmf(const Song& song, const PlayOptions& options, const SmfSettings& settings,
                    const SmfWriteAt& write) {
  SmfStream out;
  // The first play counts: every block is handed on to nowhere. A division without a beat
  // needs the beat first, which a play before it finds.
  SmfSettings chosen = settings;
  if (chosen.division > 0 && chosen.beat <= 0) {
    SmfSettings probe = chosen;
    probe.division = 0;
    SmfEncoder find(probe, song.title);
    find.StreamTo([](std::size_t, std::size_t, const char*, std::size_t) {}, 10);
    PlayOffline(song, options, find, out.summary);
    if (out.summary.end.kind == EndKind::kFailure) return out;
    out.error = find.Finish(out.summary.end.at.ms);
    if (!out.error.empty()) return out;
    chosen.beat = find.beat();
    out.summary = Recording{};
  }
  std::vector<std::size_t> starts;
  std::int64_t firstPeriod = 10;
  {
    SmfEncoder count(chosen, song.title);
    count.StreamTo([](std::size_t, std::size_t, const char*, std::size_t) {}, 10);
    PlayOffline(song, options, count, out.summary);
    if (out.summary.end.kind == EndKind::kFailure) return out;
    out.error = count.Finish(out.summary.end.at.ms);
    if (!out.error.empty()) return out;
    chosen.division = count.division();
    chosen.beat = count.beat();
    chosen.timeNumerator = count.timeNumerator();
    firstPeriod = count.FirstPeriodMs();
    starts = count.EventStarts();
    out.size = count.size();
  }
  // The second writes: the same play on a fresh state, with the division it chose.
  out.summary = Recording{};
  SmfEncoder smf(chosen, song.title);
  smf.StreamTo(
      [&](std::size_t track, std::size_t at, const char* bytes, std::size_t n) {
        if (starts[track] == 0) return;  // a channel the file leaves out
        if (!out.writeFailed && !write(starts[track] + at, bytes, n)) out.writeFailed = true;
      },
      firstPeriod);
  PlayOffline(song, options, smf, out.summary);
  if (std::string bad = smf.Finish(out.summary.end.at.ms);
      !bad.empty() || smf.size() != out.size || smf.EventStarts() != starts) {
    throw std::logic_error("the second play of the export differs from the first");
  }
  smf.StreamEnd();
  smf.WriteHeads([&](std::size_t at, const char* bytes, std::size_t n) {
    if (!out.writeFailed && !write(at, bytes, n)) out.writeFailed = true;
  });
  out.dropped = smf.dropped();
  out.division = smf.division();
  out.betweenTicks = smf.betweenTicks();
  out.exactDivisionStep = smf.exactDivisionStep();
  return out;
}

SmfFile EncodeSmf(const Recording& rec, const SmfSettings& given) {
  SmfFile file;
  SmfSettings settings = given;
  if (settings.division > 0 && settings.beat <= 0) {
    // The beat of the division, found as it is without one.
    SmfSettings probe = settings;
    probe.division = 0;
    const SmfFile found = EncodeSmf(rec, probe);
    if (!found.error.empty()) return found;
    settings.beat = found.division;
  }
  SmfEncoder enc(settings, rec.title);
  // The marks recorded ahead of the same message, or between the same two, go in the order
  // they happened: by time, and at one time a section's start, then the boxes of its first
  // tick, then the tempo that the tick set (a box of the last tick of a section comes before
  // the next section's start a tick later).
  std::size_t s = 0;
  std::size_t b = 0;
  std::size_t t = 0;
  auto marksBefore = [&](std::size_t index) {
    for (;;) {
      using Key = std::tuple<std::size_t, std::int64_t, int>;
      auto key = [&](const std::vector<RecordedMark>& marks, std::size_t i, int kind) {
        return i < marks.size() && marks[i].before <= index
                   ? Key{marks[i].before, marks[i].ms, kind}
                   : Key{SIZE_MAX, 0, 0};
      };
      const Key first =
          std::min({key(rec.sections, s, 0), key(rec.boxes, b, 1), key(rec.tempos, t, 2)});
      if (std::get<0>(first) == SIZE_MAX) return;
      switch (std::get<2>(first)) {
        case 0:
          enc.Section(rec.sections[s].value, rec.sections[s].ms);
          ++s;
          break;
        case 1:
          enc.Box({0, rec.boxes[b].ms}, rec.boxes[b].text);
          ++b;
          break;
        default:
          enc.Tempo(rec.tempos[t].value, rec.tempos[t].ms);
          ++t;
          break;
      }
    }
  };
  for (std::size_t i = 0; i < rec.messages.size(); ++i) {
    marksBefore(i);
    const RecordedMessage& m = rec.messages[i];
    enc.Message({0, m.ms, m.voice}, m.packed);
  }
  marksBefore(rec.messages.size());
  file.dropped = enc.dropped();
  file.error = enc.Finish(rec.end.at.ms);
  if (!file.error.empty()) return file;
  file.division = enc.division();
  file.betweenTicks = enc.betweenTicks();
  file.exactDivisionStep = enc.exactDivisionStep();
  file.bytes.resize(enc.size());
  enc.MoveTo(file.bytes.data());
  return file;
}

std::size_t MostSmfBytes(const Recording& rec) {
  // The headers of the file and of 17 tracks with their names, ends, the title (three bytes
  // of UTF-8 at most for each of its), the time signature and a tempo event for each change;
  // at most 8 bytes a message (a delta of four bytes), 18 a section's marker, 10 and the
  // text a box.
  std::size_t most = 14 + 17 * 40 + 3 * rec.title.size() + 8 + 8 * (rec.tempos.size() + 1) +
                     8 * rec.messages.size() + 18 * rec.sections.size();
  for (const RecordedMark& b : rec.boxes) most += 10 + 3 * b.text.size();
  return most;
}

}  // namespace quavlo
