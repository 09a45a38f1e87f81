#include "play/offline.h"

#include <string_view>

namespace quavlo {

namespace {

class Recorder : public MessageOut, public MessageBox, public PlayObserver {
 public:
  Recorder(Recording& rec, OfflineClock& clock) : rec_(rec), clock_(clock) {}

  void Send(const Stamp& at, std::int32_t packed) override {
    // Past the limit the song's own messages are dropped and play ends at the next wait;
    // the end's silencing still goes in.
    if (rec_.messages.size() >= kOfflineMessageLimit && at.voice >= 0) {
      full_ = true;
      clock_.StopAtNextWait();
      return;
    }
    rec_.messages.push_back({at.ms, packed, at.voice});
  }
  void Show(const Stamp& at, std::string_view text) override {
    // The boxes kept are the first ones: once one is left out, so are the rest.
    if (rec_.boxesLeftOut > 0 || rec_.boxes.size() >= kOfflineBoxLimit ||
        text.size() > kOfflineBoxTextBytes - boxBytes_) {
      ++rec_.boxesLeftOut;
      rec_.boxBytesLeftOut += text.size();
      return;
    }
    boxBytes_ += text.size();
    rec_.boxes.push_back({rec_.messages.size(), at.ms, 0, std::string(text)});
  }
  void OnSection(int section, int /*lastSection*/, std::int64_t ms) override {
    rec_.sections.push_back({rec_.messages.size(), ms, section, {}});
  }
  void OnTempo(std::int32_t tempo, std::int64_t ms) override {
    rec_.tempos.push_back({rec_.messages.size(), ms, tempo, {}});
  }
  bool full() const { return full_; }

 private:
  Recording& rec_;
  OfflineClock& clock_;
  bool full_ = false;
  std::size_t boxBytes_ = 0;  // the text of the boxes kept
};

}  // namespace

Recording RecordSong(const Song& song, const PlayOptions& options) {
  Recording rec;
  rec.title = song.title;
  OfflineClock clock;
  Recorder recorder(rec, clock);
  PlayOptions play = options;
  play.stop = nullptr;
  play.interrupted = nullptr;
  play.observer = &recorder;
  if (!play.commandLimit) play.commandLimit = kOfflineCommandLimit;
  rec.end = Play(song, recorder, recorder, clock, play);
  if (rec.end.kind == EndKind::kInterrupted && clock.reached()) {
    rec.end.kind = EndKind::kLimit;
    rec.bound = recorder.full() ? OfflineBound::kMessages : OfflineBound::kHour;
  }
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
  return {};
}

std::string DescribeBoxesLeftOut(const Recording& recording) {
  if (recording.boxesLeftOut == 0) return {};
  const std::size_t n = recording.boxesLeftOut;
  return std::to_string(n) + (n == 1 ? " \"!M\" box" : " \"!M\" boxes") + " (" +
         std::to_string(recording.boxBytesLeftOut) + " bytes of text) past the first " +
         std::to_string(recording.boxes.size()) + " " + (n == 1 ? "is" : "are") + " left out";
}

std::size_t CountUncarried(const Recording& recording) {
  std::size_t n = 0;
  for (const RecordedMessage& m : recording.messages)
    if (!FitsMidi(m.packed)) ++n;
  return n;
}

}  // namespace quavlo
