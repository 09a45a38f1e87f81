// SPDX-License-Identifier: MIT
// --export: a song as a Standard MIDI File.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "play/offline.h"

namespace quavlo {

// The clock of the MIDI file: one MIDI tick per tick of play, and a tempo event at every
// change of the tick period, of (tick period) x (division) microseconds a quarter note. A tick
// lasts a whole number of milliseconds, so every message stands at its time of play to the
// microsecond; the division only says how many ticks a DAW counts to the quarter note.
inline constexpr int kSmfMostDivision = 32767;
inline constexpr std::int64_t kSmfMostQuarterUs = 0xFFFFFF;  // what a tempo event can hold

// The beat (a quarter note) is counted in ticks of play and sets the tempo events, so that
// they keep the song's beats per minute; the division is the file's resolution, MIDI ticks a
// quarter note. Without a division the file counts one MIDI tick a tick of play.
struct SmfSettings {
  int format = 1;    // 1: a tempo track, then a track a channel; 0: all in one track
  int division = 0;  // MIDI ticks a quarter note, 1 to kSmfMostDivision; 0: the beat's ticks
  int beat = 0;      // ticks of play a quarter note, 1 to kSmfMostDivision; 0: DefaultDivision
  // The time signature: beats a bar, and the note value of a beat (4: a quarter); a
  // numerator of 0 takes 3/4 when every section lasts a whole number of bars of 3 beats and
  // not all of 4, and the song 4 bars at least; else 4/4.
  int timeNumerator = 0;
  int timeDenominator = 4;
};

// The division when none is given: the most common note length in ticks (from a note-on of a
// voice to its next one; 12 when no voice plays two notes) is the quarter note, halved while
// it is even and a quarter note would last 0.7 s or more at the tick period that plays
// longest, so that the song's notes fall on the beats; then cut to what the slowest period
// allows (a quarter note of at most kSmfMostQuarterUs).
int DefaultDivision(std::int64_t noteTicks, std::int64_t periodMs, std::int64_t slowestPeriodMs);

// Why the beat does not fit a song whose slowest tick lasts slowestPeriodMs ("" when it fits).
std::string DivisionError(int division, std::int64_t slowestPeriodMs);

// The divisions at which every time of a song falls on a MIDI tick: the multiples of this,
// for a beat of `beat` ticks of play and times whose ticks have the greatest common divisor
// `ticksGcd` (0: no time but 0).
int ExactDivisionStep(int beat, std::int64_t ticksGcd);

// A growing run of bytes in blocks, which never copies what it holds as it grows. Each new
// block is logged (the id of its run), so that the blocks of several runs can be moved out
// newest first: freed in that order, the heap gives their memory back as it goes.
class ByteBlocks {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << 16;

  // Streamed, each block that fills goes to write(offset in the run, bytes, size) and is used
  // again: the run holds one block. Without a write every block is kept.
  using Write = std::function<void(std::size_t, const char*, std::size_t)>;

  ByteBlocks(std::vector<std::uint8_t>& log, std::uint8_t id) : log_(&log), id_(id) {}
  void StreamTo(Write write) { write_ = std::move(write); }
  void Push(char b) {
    if (size_ % kBlock == 0) NextBlock();
    blocks_.back()[size_ % kBlock] = b;
    ++size_;
  }
  void Append(std::string_view bytes) {
    for (char b : bytes) Push(b);
  }
  void Set(std::size_t at, char b) { blocks_[at / kBlock][at % kBlock] = b; }
  std::size_t size() const { return size_; }
  std::size_t blocks() const { return blocks_.size(); }
  // Copies block i to out, where the run starts (null: nowhere), and frees it.
  void MoveBlock(std::size_t i, char* out);
  // Streamed: hands on the bytes not yet written.
  void WriteRest();

 private:
  void NextBlock();

  std::vector<std::uint8_t>* log_;
  std::uint8_t id_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t size_ = 0;
  Write write_;
  std::size_t written_ = 0;
};

// Encodes a Standard MIDI File while the song plays offline. The first track holds the
// song's title as its name, a time signature of 4/4, the tempo events, a marker "section N"
// where each section starts and a text event for each "!M" box. In format 1 one track follows
// for each channel that the song uses (a voice sends on it, or a start section's settings
// do), in channel order, named after the General MIDI instrument of its first program
// change ("Acoustic Grand Piano" without one; channel 9 "Drums"); the start-up's and the
// end's messages of the other channels are left out. Format 0 keeps every message in the
// one track. Every track has its end; messages of one status in a row share it (running
// status); messages MIDI cannot carry (a data byte above 127) are left out and counted.
class SmfEncoder : public OfflineSink {
 public:
  SmfEncoder(const SmfSettings& settings, std::string_view title);

  void Message(const Stamp& at, std::int32_t packed) override;
  void Box(const Stamp& at, std::string_view text) override;
  void Section(int section, std::int64_t ms) override;
  void Tempo(std::int32_t tempo, std::int64_t ms) override;

  // Ends every track at the end of play and settles the division: "" or why the division
  // asked for does not fit the song.
  std::string Finish(std::int64_t endMs);
  // The size of the file, once finished.
  std::size_t size() const;
  // Writes the file (size() bytes) to out and frees each track once written.
  void MoveTo(char* out);

  // Streams the tracks instead of holding them: each block of track i (0 the first track, 1
  // + c channel c's) goes to write(i, offset in the track's events, bytes, size) as it fills,
  // the rest at StreamEnd. Set before play, with the tick period of the first tick (the
  // first play's FirstPeriodMs); the division must be given (the tempo events are written at
  // once).
  using TrackWrite = std::function<void(std::size_t, std::size_t, const char*, std::size_t)>;
  void StreamTo(const TrackWrite& write, std::int64_t firstPeriodMs);
  void StreamEnd();
  // Once finished: where the events of track i start in the file (0 for a track left out).
  std::vector<std::size_t> EventStarts() const;
  // The file's header and each track's header and name: write(offset, bytes, size).
  void WriteHeads(const std::function<void(std::size_t, const char*, std::size_t)>& write) const;

  std::size_t dropped() const { return dropped_; }
  std::int64_t FirstPeriodMs() const { return tempos_.front().periodMs; }
  int division() const { return division_; }
  int beat() const { return beat_; }
  int timeNumerator() const { return timeNumerator_; }
  // Messages of the voices whose time falls between two MIDI ticks at the division (set at
  // the nearest), and the step of the divisions that keep every such time exact.
  std::size_t betweenTicks() const { return betweenTicks_; }
  int exactDivisionStep() const { return ExactDivisionStep(beat_, ticksGcd_); }

 private:
  struct Track {
    explicit Track(std::vector<std::uint8_t>& log, std::uint8_t id) : bytes(log, id) {}
    ByteBlocks bytes;
    std::int64_t lastTick = 0;
    std::uint8_t running = 0;  // the status of the last channel message; 0 after a meta event
    int program = -1;          // the first program change
    bool used = false;
    std::string name;  // the name event that starts it, set when finished
  };
  struct TempoSlot {
    std::size_t at;         // the first of the tempo event's three bytes in the first track
    std::int64_t tick;      // where it stands
    std::int64_t periodMs;  // the tick period from there on
  };
  static constexpr std::size_t kLongestNote = 1024;  // longer notes are not counted

  std::int64_t PlayTickAt(std::int64_t ms) const;  // in ticks of play
  std::int64_t TickAt(std::int64_t ms);            // in MIDI ticks
  int FoundNumerator(std::int64_t endTick) const;
  void Delta(Track& track, std::int64_t tick);
  void Quantity(Track& track, std::uint32_t v);
  void Meta(std::int64_t tick, std::uint8_t type, std::string_view data);
  void TempoEvent(std::int64_t tick, std::int64_t periodMs);
  bool Emitted(std::size_t track) const;

  SmfSettings settings_;
  std::vector<std::uint8_t> blockLog_;  // the track of each block, in the order they came
  std::vector<Track> tracks_;           // the first track, then channels 0 to 15
  std::vector<TempoSlot> tempos_;
  std::int64_t segmentMs_ = 0;                     // the tempo's segment of play: where it starts
  std::int64_t segmentTick_ = 0;                   //
  std::int64_t periodMs_ = 10;                     // the start tempo's
  std::array<std::int64_t, 574> ticksOfPeriod_{};  // how long each period plays, in ticks
  std::array<std::uint32_t, kLongestNote> noteLengths_{};
  std::array<std::int64_t, 64> lastNoteOn_{};  // by voice; -1 before its first note
  std::size_t seen_ = 0;                       // messages so far
  std::size_t dropped_ = 0;
  int division_ = 0;
  int beat_ = 0;
  int timeNumerator_ = 4;
  std::size_t timeSignatureAt_ = 0;          // its numerator's byte in the first track
  std::vector<std::int64_t> sectionStarts_;  // in ticks of play
  std::size_t betweenTicks_ = 0;
  std::int64_t ticksGcd_ = 0;
  bool streamed_ = false;
};

struct SmfFile {
  std::string bytes;
  std::size_t dropped = 0;  // messages MIDI cannot carry (a data byte above 127), left out
  int division = 0;
  std::size_t betweenTicks = 0;  // messages set at the nearest MIDI tick
  int exactDivisionStep = 0;
  std::string error;  // why the division asked for does not fit; no bytes then
};

// The file of a recording, as SmfEncoder makes it during play.
SmfFile EncodeSmf(const Recording& recording, const SmfSettings& settings = {});

// Where StreamSmf writes the file: size bytes at offset (in no order); false on a failure.
using SmfWriteAt = std::function<bool(std::size_t offset, const char* bytes, std::size_t size)>;

struct SmfStream {
  Recording summary;  // the end, bound and boxes of play (no messages)
  std::size_t size = 0;
  std::size_t dropped = 0;
  int division = 0;
  std::size_t betweenTicks = 0;  // messages set at the nearest MIDI tick
  int exactDivisionStep = 0;
  std::string error;         // why the division asked for does not fit; nothing is written
  bool writeFailed = false;  // a write failed: the file is incomplete
};

// Plays the song offline twice: first to learn the division and the size of each track, then
// writing each track's blocks at their place in the file as they fill, so that the file is
// never held whole. A song that fails (summary.end) writes nothing.
SmfStream StreamSmf(const Song& song, const PlayOptions& options, const SmfSettings& settings,
                    const SmfWriteAt& write);

// The most bytes EncodeSmf makes of the recording.
std::size_t MostSmfBytes(const Recording& recording);

}  // namespace quavlo
