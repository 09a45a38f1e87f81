// SPDX-License-Identifier: MIT
// Reading Standard MIDI Files.
#include "tools/midi_file.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quavlo {

namespace {

// Turns the bytes of a Standard MIDI File into notes with start and end times in microseconds,
// plus a time-ordered list of the other channel messages. ReadMidiFile checks the header and walks
// the chunks, while ReadTrack appends the events and tempos of each track, still in ticks, to two
// shared vectors. The Clock is built only after the last track, because a tempo found in one track
// governs the times of them all. The merged events are then sorted and note-ons are paired with
// what ends them. Malformed input leaves as a MidiFileError carrying a byte offset.
std::string Hex(unsigned v) {
  static const char* digits = "0123456789ABCDEF";
  std::string s = "0x";
  s += digits[(v >> 4) & 0xF];
  s += digits[v & 0xF];
  return s;
}

// A play time beyond this is refused: it would be no music, and the times stay exact in a
// double.
constexpr double kMostMicros = 24.0 * 3600 * 1e6;

// The bytes of the file with a reading position; every read checks the end it may not pass.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  std::size_t pos() const { return pos_; }
  void Seek(std::size_t pos) { pos_ = pos; }
  // The subtraction is unsigned, so the position must not be past end; Byte keeps to this by
  // stopping there.
  std::size_t Left(std::size_t end) const { return end - pos_; }

  // The caller passes the limit, so a read inside a track stops at that track's end and not in the
  // next chunk. The cast keeps bytes from 0x80 up from turning negative where char is signed.
  std::uint8_t Byte(std::size_t end, const char* what) {
    if (pos_ >= end) throw MidiFileError(pos_, std::string("cut short in ") + what);
    return static_cast<std::uint8_t>(bytes_[pos_++]);
  }
  // Most significant byte first: 01 E0 gives 1 * 256 + 224 = 480. More than four bytes would not
  // fit the result.
  std::uint32_t Be(int n, std::size_t end, const char* what) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | Byte(end, what);
    return v;
  }
  // A variable-length quantity: at most four bytes of seven bits.
  std::uint32_t Quantity(std::size_t end, const char* what) {
    // Kept so that the error names the first byte of the number, not the one where reading gave
    // up.
    const std::size_t at = pos_;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t b = Byte(end, what);
      // The high bit only says that another byte follows: 81 48 gives 1 * 128 + 72 = 200.
      v = (v << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) return v;
    }
    throw MidiFileError(
        at, std::string("a variable-length number in ") + what + " runs past four bytes");
  }
  // The position moves by the full n even if fewer bytes are left, so callers compare n with what
  // remains first. The view points into the caller's bytes and copies nothing.
  std::string_view Take(std::size_t n) {
    const std::string_view v = bytes_.substr(pos_, n);
    pos_ += n;
    return v;
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// A channel message at its tick in its track; its time comes once every tempo is known.
struct RawEvent {
  // 64 bits, since a sum of many 28-bit delta times can outgrow 32.
  std::uint64_t tick = 0;
  std::uint32_t track = 0;
  MidiEvent message;
};

struct RawTempo {
  std::uint64_t tick = 0;
  std::uint32_t track = 0;
  std::uint32_t micros = 500'000;  // per quarter note
};

struct Track {
  std::uint64_t endTick = 0;
  std::size_t endOffset = 0;
};

// One track chunk's events, from the reader's position to end.
Track ReadTrack(Reader& in, std::size_t end, std::uint32_t track, std::vector<RawEvent>& events,
                std::vector<RawTempo>& tempos, std::string& name) {
  std::uint64_t tick = 0;
  // Running status starts afresh in each track. Zero can mean "none" because a real status byte
  // has its high bit set.
  std::uint8_t running = 0;
  while (in.pos() < end) {
    tick += in.Quantity(end, "a delta time");
    const std::size_t at = in.pos();
    std::uint8_t b = in.Byte(end, "an event");
    if (b == 0xFF) {
      const std::uint8_t type = in.Byte(end, "a meta event");
      const std::uint32_t length = in.Quantity(end, "a meta event's length");
      if (length > in.Left(end)) {
        throw MidiFileError(at, "a meta event of " + std::to_string(length) +
                                    " bytes runs past the end of its track");
      }
      const std::string_view data = in.Take(length);
      // The caller goes on from the chunk's length, so bytes after this event do no harm to the
      // next chunk.
      if (type == 0x2F) return {tick, in.pos()};  // the end of the track: the rest is ignored
      if (type == 0x51) {
        if (length != 3) throw MidiFileError(at, "a tempo meta event must hold 3 bytes");
        const auto u = [&](std::size_t i) {
          return static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[i]));
        };
        // The three bytes are big-endian: 07 A1 20 gives 500000, which is 120 quarter notes per
        // minute.
        const std::uint32_t micros = (u(0) << 16) | (u(1) << 8) | u(2);
        // A tempo of 0 is raised to 1, so that later ticks still take some time.
        tempos.push_back({tick, track, std::max<std::uint32_t>(micros, 1)});
      } else if (type == 0x03 && track == 0 && name.empty()) {
        name = data;
      }
      continue;
    }
    if (b == 0xF0 || b == 0xF7) {  // a system exclusive message or its continuation: skipped
      const std::uint32_t length = in.Quantity(end, "a system exclusive event's length");
      if (length > in.Left(end)) {
        throw MidiFileError(at, "a system exclusive event of " + std::to_string(length) +
                                    " bytes runs past the end of its track");
      }
      in.Take(length);
      continue;
    }
    if (b >= 0xF0) {
      throw MidiFileError(at, "the status byte " + Hex(b) + " is no event of a MIDI file");
    }
    RawEvent e;
    e.tick = tick;
    e.track = track;
    // After 90 3C 40, an event of just 3E 40 is another note-on: its first byte is below 0x80, so
    // it is already the first data byte and the kept status applies.
    if (b >= 0x80) {
      running = b;
      b = in.Byte(end, "a channel message");
    } else if (running == 0) {
      throw MidiFileError(at, "the data byte " + Hex(b) +
                                  " has no status before it (running status with none set)");
    }
    e.message.status = running;
    const int kind = running >> 4;
    auto data = [&](std::uint8_t v) {
      if (v > 0x7F) {
        throw MidiFileError(in.pos() - 1, "the data byte " + Hex(v) + " of the message at offset " +
                                              std::to_string(at) + " is above 0x7F");
      }
      return v;
    };
    e.message.d1 = data(b);
    // Program change (0xC) and channel pressure (0xD) carry one data byte; reading a second would
    // swallow the next delta time.
    if (kind != 0xC && kind != 0xD) e.message.d2 = data(in.Byte(end, "a channel message"));
    events.push_back(e);
  }
  // A track without an end event ends at the tick of its last event.
  return {tick, end};
}

// Microseconds of a tick: the tempo map of a quarter-note division, or SMPTE's fixed rate.
class Clock {
 public:
  Clock(std::uint16_t division, std::vector<RawTempo> tempos) {
    if (division & 0x8000) {
      // The high byte is the negated frame rate in two's complement: 0xE7 is -25, hence 25. With
      // 40 ticks a frame that makes 1000 ticks a second, whatever the tempo events say.
      const int fps = -static_cast<std::int8_t>(division >> 8);
      const int sub = division & 0xFF;
      smpte_ = (fps == 29 ? 29.97 : fps) * sub;
      return;
    }
    ppq_ = division;
    // Stable, so of several tempos at one tick the one read last stays last, and that is the one
    // Micros finds.
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const RawTempo& a, const RawTempo& b) { return a.tick < b.tick; });
    double micros = 0;
    std::uint64_t tick = 0;
    std::uint32_t tempo = 500'000;
    for (const RawTempo& t : tempos) {
      // Each stretch is charged at the tempo in force before the change. With 480 ticks per
      // quarter note and a change to 250000 at tick 960, the point lies at 960 * 500000 / 480 =
      // 1000000 microseconds; tick 1440 then falls 250000 later.
      micros += static_cast<double>(t.tick - tick) * tempo / ppq_;
      tick = t.tick;
      tempo = t.micros;
      map_.push_back({tick, micros, tempo});
    }
  }

  double Micros(std::uint64_t tick) const {
    if (smpte_ > 0) return static_cast<double>(tick) * 1e6 / smpte_;
    auto it = std::upper_bound(map_.begin(), map_.end(), tick,
                               [](std::uint64_t t, const Point& p) { return t < p.tick; });
    // Before the first tempo event the default of 500000 microseconds per quarter note holds.
    if (it == map_.begin()) return static_cast<double>(tick) * 500'000 / ppq_;
    --it;
    return it->micros + static_cast<double>(tick - it->tick) * it->tempo / ppq_;
  }

 private:
  // A tempo change: the time already elapsed at its tick, and the tempo from there on.
  struct Point {
    std::uint64_t tick;
    double micros;
    std::uint32_t tempo;
  };
  std::vector<Point> map_;
  double ppq_ = 0;
  double smpte_ = 0;
};

}  // namespace

MidiFile ReadMidiFile(std::string_view bytes) {
  Reader in(bytes);
  const std::size_t size = bytes.size();
  // 14 bytes are the 8 of the chunk header and the 6 of its fields; this also keeps size - 8 below
  // from wrapping.
  if (size < 14 || bytes.substr(0, 4) != "MThd") {
    throw MidiFileError(0, "no Standard MIDI File: it does not start with a header chunk MThd");
  }
  in.Seek(4);
  const std::uint32_t headerLength = in.Be(4, size, "the header");
  if (headerLength < 6 || headerLength > size - 8) {
    throw MidiFileError(4, "the header chunk's length " + std::to_string(headerLength) +
                               " is not 6 or does not fit the file");
  }
  MidiFile file;
  file.format = static_cast<int>(in.Be(2, size, "the header"));
  const std::uint32_t trackCount = in.Be(2, size, "the header");
  const auto division = static_cast<std::uint16_t>(in.Be(2, size, "the header"));
  if (file.format == 2) {
    throw MidiFileError(8,
                        "format 2 (independent patterns, each with its own time) is not "
                        "read; only formats 0 and 1");
  }
  if (file.format > 2)
    throw MidiFileError(8, "format " + std::to_string(file.format) + " is unknown");
  // Clock divides by the division, so zeros are refused here, before one is built.
  if (division == 0) throw MidiFileError(12, "a division of 0 ticks per quarter note");
  if (division & 0x8000) {
    const int fps = -static_cast<std::int8_t>(division >> 8);
    if (fps != 24 && fps != 25 && fps != 29 && fps != 30) {
      throw MidiFileError(12, "an SMPTE division of " + std::to_string(fps) +
                                  " frames per second (only 24, 25, 29 and 30 exist)");
    }
    if ((division & 0xFF) == 0) throw MidiFileError(13, "an SMPTE division of 0 ticks a frame");
    file.division = std::to_string(fps) + " frames/s x " + std::to_string(division & 0xFF);
  } else {
    file.division = std::to_string(division) + " ticks per quarter note";
  }
  // A header longer than 6 bytes is passed over by its own length. The check above keeps this
  // position within the file.
  std::size_t pos = 8 + headerLength;
  // Each track chunk takes 8 bytes at least.
  if (trackCount > (size - pos) / 8) {
    throw MidiFileError(10, "the header announces " + std::to_string(trackCount) +
                                " tracks, but the file has room for " +
                                std::to_string((size - pos) / 8) + " at most");
  }

  std::vector<RawEvent> events;
  std::vector<RawTempo> tempos;
  std::uint64_t endTick = 0;
  std::size_t endOffset = 0;
  // Only MTrk chunks count towards the announced number; others just move the position on.
  while (file.tracks < static_cast<int>(trackCount)) {
    if (size - pos < 8) {
      throw MidiFileError(pos, "the header announces " + std::to_string(trackCount) +
                                   " tracks, but the file ends after " +
                                   std::to_string(file.tracks));
    }
    in.Seek(pos);
    const std::string_view type = in.Take(4);
    const std::uint32_t length = in.Be(4, size, "a chunk header");
    if (length > size - pos - 8) {
      throw MidiFileError(pos + 4, "the chunk's length " + std::to_string(length) +
                                       " runs past the end of the file (" +
                                       std::to_string(size - pos - 8) + " bytes are left)");
    }
    const std::size_t end = pos + 8 + length;
    if (type == "MTrk") {
      const Track t =
          ReadTrack(in, end, static_cast<std::uint32_t>(file.tracks), events, tempos, file.name);
      // The song ends with its longest track, and that track's offset serves the error about play
      // time.
      if (t.endTick > endTick) {
        endTick = t.endTick;
        endOffset = t.endOffset;
      }
      ++file.tracks;
    }
    pos = end;  // a chunk of another kind is skipped
  }

  // The first tempo counts as the starting one, not as a change. This has to come before the
  // vector is moved into the clock.
  file.tempoChanges = tempos.empty() ? 0 : tempos.size() - 1;
  const Clock clock(division, std::move(tempos));
  const double endMicros = clock.Micros(endTick);
  // Written as a negation so that a NaN would be refused too. No event lies after its track's end
  // tick, so this one test bounds the event times as well.
  if (!(endMicros <= kMostMicros)) {
    throw MidiFileError(endOffset, "the file would play for more than 24 hours");
  }
  file.endMicros = std::llround(endMicros);

  // The tracks side by side: by time, and at the same time in the order of the tracks.
  std::stable_sort(events.begin(), events.end(), [](const RawEvent& a, const RawEvent& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
  });
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // For each channel and key, the index in file.notes of the note now sounding. Indexes stay valid
  // while that vector grows, where pointers might not. ReadTrack has already limited keys to 127.
  std::array<std::array<std::size_t, 128>, 16> sounding;
  for (auto& row : sounding) row.fill(kNone);
  for (const RawEvent& raw : events) {
    MidiEvent e = raw.message;
    const std::int64_t micros = std::llround(clock.Micros(raw.tick));
    const int kind = e.status >> 4;
    const auto channel = static_cast<std::size_t>(e.status & 0xF);
    if (kind == 0x9 || kind == 0x8) {
      std::size_t& open = sounding[channel][e.d1];
      // A key struck again while it sounds ends its earlier note at that moment, so one key of a
      // channel never overlaps itself. A note-off with nothing sounding is dropped.
      if (open != kNone) {
        file.notes[open].offMicros = micros;
        open = kNone;
      }
      // A note-on of velocity 0 acts as a note-off: it closes the open note above and starts none.
      if (kind == 0x9 && e.d2 > 0) {
        open = file.notes.size();
        // The end time is provisional, equal to the start, until a later event or the loop below
        // sets it.
        file.notes.push_back({micros, micros, static_cast<std::uint8_t>(channel), e.d1, e.d2});
      }
    } else {
      e.micros = micros;
      file.others.push_back(e);
    }
  }
  // Notes never switched off last until the end of the longest track.
  for (auto& row : sounding) {
    for (std::size_t open : row) {
      if (open != kNone) file.notes[open].offMicros = file.endMicros;
    }
  }
  return file;
}

}  // namespace quavlo
