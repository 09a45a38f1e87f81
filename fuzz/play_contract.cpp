// SPDX-License-Identifier: MIT
// What every run of play must keep to, checked on each input of the fuzzers.
#include "fuzz/play_contract.h"

#include <optional>

#include "play/trace.h"
#include "song/song_error.h"
#include "song/song_file.h"

namespace quavlo {

namespace {

// Sixteen channels times the four messages StartUpMessage makes for each.
constexpr int kStartUpMessages = 64;
constexpr int kSilenceMessages = 48;
// CheckSilenceStep indexes this with step % 3, so the order here is the order in which the
// controllers must arrive on each channel.
constexpr int kSilenceControllers[3] = {120, 121, 123};

std::string Describe(const Stamp& at, std::int32_t packed) {
  return "message " + TraceLine(at, packed) + " (packed " + std::to_string(packed) + ")";
}

// The start-up message number n: per channel controllers 100 = 0, 101 = 0, 6 = 24, then
// the centre bend 8191.
std::int32_t StartUpMessage(int n) {
  // Message 37, for example, is for channel 9 (37 / 4) and takes case 1 (37 % 4): status 0xB9,
  // controller 101, value 0.
  const int channel = n / 4;
  switch (n % 4) {
    case 0:
      return 0xB0 + channel + 100 * 256;
    case 1:
      return 0xB0 + channel + 101 * 256;
    case 2:
      return 0xB0 + channel + 6 * 256 + 24 * 65536;
    default:
      // 8191 is 63 * 128 + 127: the low seven bits travel in the first data byte, the rest in the
      // second.
      return 0xE0 + channel + 127 * 256 + 63 * 65536;
  }
}

// The packed value SendPitchBend makes of a value: value % 128 and value / 128, truncating.
std::int64_t PackBend(int channel, std::int64_t value) {
  // A negative value gives parts that are negative or zero: -200 splits into -72 and -1.
  // Subtracted from the status, they no longer sit in bytes of their own, so masking cannot get
  // them back.
  return 0xE0 + channel + (value % 128) * 256 + (value / 128) * 65536;
}

// Whether packed is a pitch bend of some 16-bit value, the only kind whose data can be
// negative (a slide may send a target below 0).
bool IsBend(std::int32_t packed, int channel) {
  // Send passes the channel found in packed's own low byte, so the difference is a multiple of 256
  // and the division loses nothing.
  const std::int64_t q = (std::int64_t{packed} - (0xE0 + channel)) / 256;
  // q = data1 + 256 * data2, data1 in -127..127 with the sign of data2; packing the value
  // again tells whether it really was one.
  const std::int64_t d2 = q >= 0 ? q / 256 : -((-q) / 256);
  // For the value -200, q is -72 - 256 = -328, d2 is -1, and the sum -128 + (-328 + 256) gives
  // -200 again.
  const std::int64_t value = d2 * 128 + (q - 256 * d2);
  // Packing again refuses data no value can produce: data1 = 200 with data2 = 0 is read as the
  // value 200, which packs as 72 and 1 and so differs.
  return value >= -32768 && value <= 32767 && PackBend(channel, value) == packed;
}

}  // namespace

void ContractRecorder::Breach(const std::string& what) {
  // The first breach is the one to report, since later ones may merely follow from it. Once it is
  // set, Send and Show check nothing more.
  if (breach_.empty()) breach_ = what;
}

// Follows the closing silence as a small state machine: step / 3 is the channel and step % 3 the
// controller, so step 37 must be controller 121 on channel 12. All 48 steps must bear the stamp of
// the first.
void ContractRecorder::CheckSilenceStep(const Stamp& at, std::uint32_t status, int d1, int d2) {
  auto matches = [&](int step) {
    return status == 0xB0u + static_cast<std::uint32_t>(step / 3) &&
           d1 == kSilenceControllers[step % 3] && d2 == 0;
  };
  const bool sameStamp = at.pass == silenceAt_.pass && at.ms == silenceAt_.ms;
  // A full run of 48 is not extended: one more message drops the count to 0 or 1, which is how
  // Check notices that something came after the silence.
  if (silenceStep_ < kSilenceMessages && silenceStep_ > 0 && matches(silenceStep_) && sameStamp) {
    ++silenceStep_;
  } else if (matches(0)) {
    // A message that breaks a run may itself open the next one, so it is tried as step 0 before
    // the count is cleared.
    silenceStep_ = 1;
    silenceAt_ = at;
  } else {
    silenceStep_ = 0;
  }
}

void ContractRecorder::Send(const Stamp& at, std::int32_t packed) {
  // Counted before the early return, so that messages() covers the whole play even after a breach.
  // n is the message's number from 0.
  const std::uint64_t n = count_++;
  if (!breach_.empty()) return;
  if (at.pass < last_.pass || at.ms < last_.ms) {
    Breach(Describe(at, packed) + " goes back in time after " + std::to_string(last_.pass) + " " +
           std::to_string(last_.ms));
  }
  last_ = at;
  if (n < kStartUpMessages) {
    if (at.pass != 0 || at.ms != 0 || packed != StartUpMessage(static_cast<int>(n))) {
      Breach(Describe(at, packed) + " is not start-up message " + std::to_string(n));
    }
  } else if (at.pass == 0) {
    Breach(Describe(at, packed) + " is a 65th message of the start-up");
  }

  // The conversion to unsigned is modulo 2^32, so the low byte is the status even when a bend has
  // made packed negative.
  const auto status = static_cast<std::uint32_t>(packed) & 0xFF;
  const auto kind = status & 0xF0;
  const int channel = static_cast<int>(status & 0x0F);
  // Bends leave before the range check below, which their negative data would fail.
  if (kind == 0xE0) {
    if (!IsBend(packed, channel)) Breach(Describe(at, packed) + " is no pitch bend of 16 bits");
    silenceStep_ = 0;
    return;
  }
  if (packed < 0 || packed > 0xFFFFFF) {
    Breach(Describe(at, packed) + " has data outside 0..255");
    return;
  }
  const int d1 = (packed >> 8) & 0xFF;
  const int d2 = (packed >> 16) & 0xFF;
  switch (kind) {
    case 0x80:
      if (d2 != 0) Breach(Describe(at, packed) + ": a note-off with velocity");
      sounding_[static_cast<std::size_t>(channel)].reset(static_cast<std::size_t>(d1));
      break;
    case 0x90:
      // A note-on with velocity 0 counts as a note-off and clears the key.
      sounding_[static_cast<std::size_t>(channel)].set(static_cast<std::size_t>(d1), d2 != 0);
      break;
    case 0xB0:
      if (d1 == 123) sounding_[static_cast<std::size_t>(channel)].reset();
      break;
    case 0xC0:
      if (d2 != 0) Breach(Describe(at, packed) + ": a program change with a second data byte");
      break;
    default:
      Breach(Describe(at, packed) + ": status " + std::to_string(status) +
             " is none of note off, note on, control change, program change, pitch bend");
      return;
  }
  CheckSilenceStep(at, status, d1, d2);
}

void ContractRecorder::Show(const Stamp& at, std::string_view text) {
  if (!breach_.empty()) return;
  if (at.pass < last_.pass || at.ms < last_.ms) Breach("a message box goes back in time");
  const std::string line = MessageLine(at, text);
  if (HasTerminalControl(line)) Breach("the message line \"" + line + "\" holds a control");
  // A box comes between messages: it ends any run of silencing messages.
  silenceStep_ = 0;
  // Boxes count from 1, so an interruptAtBox_ of 0 matches none.
  if (++boxes_ == interruptAtBox_) {
    interrupted_ = true;
    // Check compares the final count with this one to prove that exactly the 48 silencing messages
    // followed the interrupt.
    countAtInterrupt_ = count_;
    throw PlayInterrupted{};
  }
}

// Reports the first breach seen during play, if there was one. Otherwise it tests the rules that
// need the end: which ends carry a detail, where they may lie, and whether the last messages were
// the closing silence at that very stamp.
std::string ContractRecorder::Check(const PlayEnd& end, std::int32_t tickLimit) const {
  if (!breach_.empty()) return breach_;
  const std::string endLine = EndLine(end);
  switch (end.kind) {
    case EndKind::kFinished:
    case EndKind::kStopped:
    case EndKind::kTempo:
    case EndKind::kNewerVersion:
    case EndKind::kLimit:
      if (!end.detail.empty()) return "the end \"" + endLine + "\" has a detail";
      break;
    case EndKind::kFailure:
      if (end.detail.empty()) return "a failure without a detail";
      break;
    case EndKind::kInterrupted:
      if (!interrupted_) return "a play on the virtual clock was interrupted";
      if (!end.detail.empty()) return "the end \"" + endLine + "\" has a detail";
      if (count_ != countAtInterrupt_ + kSilenceMessages) {
        return std::to_string(count_ - countAtInterrupt_) +
               " messages after the interrupted box, not the 48 of the closing silence";
      }
      break;
  }
  if (interrupted_ && end.kind != EndKind::kInterrupted) {
    return "play went on after an interrupted box, to the end \"" + endLine + "\"";
  }
  if (HasTerminalControl(endLine)) return "the end line \"" + endLine + "\" holds a control";
  if (end.at.pass < 1 || end.at.pass > tickLimit) {
    return "the end \"" + endLine + "\" lies outside passes 1.." + std::to_string(tickLimit);
  }
  if (end.kind == EndKind::kLimit && end.at.pass != tickLimit) {
    return "the tick limit ended play at pass " + std::to_string(end.at.pass);
  }
  // The stop signal is polled every 50th tick, so a stop can end play at pass 150 but not at 151.
  if (end.kind == EndKind::kStopped && end.at.pass % 50 != 0) {
    return "a stop request ended play at pass " + std::to_string(end.at.pass);
  }
  if (count_ < kStartUpMessages + kSilenceMessages) {
    return "only " + std::to_string(count_) + " messages in all";
  }
  if (silenceStep_ != kSilenceMessages || silenceAt_.pass != end.at.pass ||
      silenceAt_.ms != end.at.ms) {
    return "the last 48 messages are not the closing silence at the end \"" + endLine + "\"";
  }
  for (std::size_t c = 0; c < sounding_.size(); ++c) {
    if (sounding_[c].any()) {
      return "a note is left on, on channel " + std::to_string(c);
    }
  }
  return {};
}

namespace {

// Returns at once whatever time is asked for, so a play takes no longer than its computing.
class InstantClock : public Clock {
 public:
  bool WaitUntil(std::int64_t /*ms*/) override { return true; }
};

// Answers true at one poll, counted from 1, and false at those before and after it.
class StopAtPoll : public StopSignal {
 public:
  explicit StopAtPoll(int poll) : poll_(poll) {}
  bool Poll() override { return ++polls_ == poll_; }

 private:
  int poll_;
  int polls_ = 0;
};

}  // namespace

ContractRun RunContract(std::string_view bytes, std::int32_t tickLimit, int stopAtPoll,
                        int interruptAtBox) {
  ContractRun run;
  std::optional<Song> loaded;
  try {
    // Loading stands alone in the try block: a SongError thrown during play is not taken for a
    // refusal of the bytes. The optional lets the song outlive the block.
    loaded.emplace(LoadSong(bytes));
  } catch (const SongError&) {
    return run;
  }
  const Song& song = *loaded;
  run.loaded = true;
  ContractRecorder recorder(interruptAtBox);
  InstantClock clock;
  StopAtPoll stop(stopAtPoll);
  PlayOptions options;
  options.tickLimit = tickLimit;
  if (stopAtPoll > 0) options.stop = &stop;
  run.end = Play(song, recorder, recorder, clock, options);
  run.breach = recorder.Check(run.end, tickLimit);
  run.messages = recorder.messages();
  return run;
}

bool HasTerminalControl(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    std::size_t len = 0;
    if (b < 0x80) {
      cp = b;
      // Lead bytes 0xC0 and 0xC1 could only start overlong forms, so the range begins at 0xC2 and
      // the overlong test below needs no case for two bytes.
      len = 1;
    } else if (b >= 0xC2 && b < 0xE0) {
      cp = b & 0x1Fu;
      len = 2;
    } else if (b >= 0xE0 && b < 0xF0) {
      cp = b & 0x0Fu;
      len = 3;
    } else if (b >= 0xF0 && b < 0xF5) {
      cp = b & 0x07u;
      len = 4;
    } else {
      return true;  // a continuation byte out of place, or a byte UTF-8 never uses
    }
    if (i + len > text.size()) return true;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return true;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp < 0xE000)) {
      return true;
    }
    // Testing the decoded code point catches C1 controls in their two-byte form: C2 9B decodes to
    // U+009B. Tabs and line feeds count as controls too.
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return true;
    if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) return true;
    i += len;
  }
  return false;
}

}  // namespace quavlo
