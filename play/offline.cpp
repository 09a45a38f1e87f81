// SPDX-License-Identifier: MIT
// Play without a clock, for the tools that look at a song instead of playing it.
#include "play/offline.h"

#include <algorithm>
#include <string_view>

namespace quavlo {

namespace {

// Holds play to the bounds and hands on what stays within them.
class Bounds : public MessageOut, public MessageBox, public PlayObserver {
 public:
  Bounds(OfflineSink& sink, Recording& summary, OfflineClock& clock)
      : sink_(sink), summary_(summary), clock_(clock) {}

  void Send(const Stamp& at, std::int32_t packed) override {
    // Past the limit the song's own messages are dropped and play ends at the next wait;
    // the end's silencing still goes in.
    if (messages_ >= kOfflineMessageLimit && at.voice >= 0) {
      // Tells this stop from the hour's: both end play through the clock, and PlayOffline reads
      // full() to name the bound.
      full_ = true;
      clock_.StopAtNextWait();
      return;
    }
    ++messages_;
    sink_.Message(at, packed);
  }
  // The subtraction of boxBytes_ cannot wrap, because it grows only by texts that fit in what was
  // left. A text exactly as long as the rest is still kept.
  void Show(const Stamp& at, std::string_view text) override {
    // The boxes kept are the first ones: once one is left out, so are the rest.
    if (summary_.boxesLeftOut > 0 || summary_.boxesKept >= kOfflineBoxLimit ||
        text.size() > kOfflineBoxTextBytes - boxBytes_) {
      ++summary_.boxesLeftOut;
      summary_.boxBytesLeftOut += text.size();
      return;
    }
    boxBytes_ += text.size();
    ++summary_.boxesKept;
    sink_.Box(at, text);
  }
  void OnSection(int section, int /*lastSection*/, std::int64_t ms) override {
    sink_.Section(section, ms);
  }
  void OnTempo(std::int32_t tempo, std::int64_t ms) override { sink_.Tempo(tempo, ms); }
  bool full() const { return full_; }

 private:
  OfflineSink& sink_;
  Recording& summary_;
  OfflineClock& clock_;
  std::size_t messages_ = 0;
  bool full_ = false;
  std::size_t boxBytes_ = 0;  // the text of the boxes kept
};

}  // namespace

void OfflineRecorder::Message(const Stamp& at, std::int32_t packed) {
  rec_.messages.push_back({at.ms, packed, at.voice});
}
void OfflineRecorder::Box(const Stamp& at, std::string_view text) {
  // The count of messages so far is the index of the next one: after three messages a box gets
  // before = 3, which is one past the end if none follows.
  rec_.boxes.push_back({rec_.messages.size(), at.ms, at.voice, std::string(text)});
}
void OfflineRecorder::Section(int section, std::int64_t ms) {
  rec_.sections.push_back({rec_.messages.size(), ms, section, {}});
}
void OfflineRecorder::Tempo(std::int32_t tempo, std::int64_t ms) {
  rec_.tempos.push_back({rec_.messages.size(), ms, tempo, {}});
}

Recording ChaseFrom(const Recording& rec, std::int64_t ms) {
  Recording out;
  out.title = rec.title;
  out.end = rec.end;
  // An end that lies before ms is held at 0 instead of going negative.
  out.end.at.ms = std::max<std::int64_t>(0, rec.end.at.ms - ms);
  out.bound = rec.bound;
  out.boxesLeftOut = rec.boxesLeftOut;
  out.boxBytesLeftOut = rec.boxBytesLeftOut;
  std::size_t first = 0;  // the first message at or after ms
  // Relies on messages being in time order: the walk stops at the first one at or after ms, and
  // first then splits the recording for the messages and the marks alike.
  for (; first < rec.messages.size() && rec.messages[first].ms < ms; ++first) {
    RecordedMessage m = rec.messages[first];
    const auto kind = static_cast<std::uint32_t>(m.packed) & 0xF0;
    // The mask drops the channel, so 0x93 is skipped as 0x90.
    if (kind == 0x80 || kind == 0x90 || kind == 0xA0) continue;  // notes and their pressure
    m.ms = 0;
    out.messages.push_back(m);
  }
  const std::size_t chased = out.messages.size();
  for (std::size_t i = first; i < rec.messages.size(); ++i) {
    RecordedMessage m = rec.messages[i];
    m.ms -= ms;
    out.messages.push_back(m);
  }
  // A mark before message i comes before message chased + i - first of the result.
  auto moved = [&](const std::vector<RecordedMark>& marks, std::vector<RecordedMark>& to,
                   bool keepLast) {
    const RecordedMark* last = nullptr;
    for (const RecordedMark& mark : marks) {
      // At equal times the message index decides: a mark ahead of a chased message counts as past.
      if (mark.ms < ms || (mark.ms == ms && mark.before < first)) {
        last = &mark;
        continue;
      }
      if (keepLast && last) {
        // Of the past marks only the latest still holds, so it goes in front of the first later
        // mark, at 0 ms and before all messages.
        to.push_back({0, 0, last->value, last->text});
        last = nullptr;
      }
      // With first = 5 and chased = 2, a mark before message 7 moves to 2 + 7 - 5 = 4. The min
      // keeps a mark with a smaller index at chased, where the subtraction would otherwise wrap.
      to.push_back({chased + mark.before - std::min(mark.before, first), mark.ms - ms, mark.value,
                    mark.text});
    }
    // No later mark followed, so the state in force at ms has not been written yet.
    if (keepLast && last) to.push_back({0, 0, last->value, last->text});
  };
  moved(rec.sections, out.sections, true);
  moved(rec.tempos, out.tempos, true);
  moved(rec.boxes, out.boxes, false);
  // Counted again, since boxes before ms were dropped; the left-out counts stay those of the whole
  // recording.
  out.boxesKept = out.boxes.size();
  return out;
}

int SectionAt(const Recording& rec, std::int64_t ms) {
  int section = 0;
  for (const RecordedMark& mark : rec.sections) {
    // Needs marks in time order. Of several at the same time the last one wins.
    if (mark.ms > ms) break;
    section = mark.value;
  }
  return section;
}

void PlayOffline(const Song& song, const PlayOptions& options, OfflineSink& sink,
                 Recording& summary) {
  summary.title = song.title;
  OfflineClock clock;
  Bounds bounds(sink, summary, clock);
  PlayOptions play = options;
  // These are cleared in a copy, so the caller's options stay untouched and its stop signal or
  // interrupt cannot cut the play short.
  play.stop = nullptr;
  play.interrupted = nullptr;
  // The same object is output, box and observer, so the sink gets messages, boxes and marks in one
  // order.
  play.observer = &bounds;
  if (!play.commandLimit) play.commandLimit = kOfflineCommandLimit;
  summary.end = Play(song, bounds, bounds, clock, play);
  // The clock ends play as an interrupt, which is renamed here. A tick limit from the options also
  // ends as kLimit, but leaves bound at kNone.
  if (summary.end.kind == EndKind::kInterrupted && clock.reached()) {
    summary.end.kind = EndKind::kLimit;
    summary.bound = bounds.full() ? OfflineBound::kMessages : OfflineBound::kHour;
  }
}

Recording RecordSong(const Song& song, const PlayOptions& options) {
  Recording rec;
  OfflineRecorder recorder(rec);
  // rec serves as both the recorder's store and the summary: the recorder only appends messages
  // and marks, and the summary's fields are separate from those.
  PlayOffline(song, options, recorder, rec);
  return rec;
}

std::string DescribeBound(OfflineBound bound) {
  switch (bound) {
    case OfflineBound::kNone:
      return {};
    case OfflineBound::kHour:
      return "the song does not end within an hour of play";
    case OfflineBound::kMessages:
      return "the song sends more than " + std::to_string(kOfflineMessageLimit) + " messages";
  }
  // Reached only by a value outside the enumerators.
  return {};
}

std::string DescribeBoxesLeftOut(const Recording& recording) {
  if (recording.boxesLeftOut == 0) return {};
  const std::size_t n = recording.boxesLeftOut;
  // The verb and noun follow the number left out, not the number kept: one box "is" left out past
  // the first 65536.
  return std::to_string(n) + (n == 1 ? " \"!M\" box" : " \"!M\" boxes") + " (" +
         std::to_string(recording.boxBytesLeftOut) + " bytes of text) past the first " +
         std::to_string(recording.boxesKept) + " " + (n == 1 ? "is" : "are") + " left out";
}

std::size_t CountUncarried(const Recording& recording) {
  std::size_t n = 0;
  for (const RecordedMessage& m : recording.messages)
    if (!FitsMidi(m.packed)) ++n;
  return n;
}

}  // namespace quavlo
