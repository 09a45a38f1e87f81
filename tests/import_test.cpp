// SPDX-License-Identifier: MIT
// The import of MIDI files: the reader's events and times, and songs that play the file's
// notes at their ticks, for the cases where the writer takes another form (notes and rests
// longer than one length, notes of one tick or none, notes beyond the letters, sections).
#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

#include "play/offline.h"
#include "song/song_file.h"
#include "tools/import_midi.h"
#include "tools/midi_file.h"

namespace quavlo::test {
namespace {

std::string Be(std::uint32_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string Vlq(std::uint32_t v) {
  std::string out(1, static_cast<char>(v & 0x7F));
  while ((v >>= 7) != 0) out.insert(out.begin(), static_cast<char>(0x80 | (v & 0x7F)));
  return out;
}

std::string Smf(int format, int division, const std::vector<std::string>& tracks) {
  std::string out = "MThd" + Be(6, 4) + Be(static_cast<std::uint32_t>(format), 2) +
                    Be(static_cast<std::uint32_t>(tracks.size()), 2) +
                    Be(static_cast<std::uint32_t>(division), 2);
  for (const std::string& t : tracks) {
    const std::string body = t + std::string("\x00\xFF\x2F\x00", 4);
    out += "MTrk" + Be(static_cast<std::uint32_t>(body.size()), 4) + body;
  }
  return out;
}

// (channel, key, velocity, on ms, off ms)
using NoteRow = std::tuple<int, int, int, std::int64_t, std::int64_t>;

// One track of the notes at 1 ms a file tick (division 500 at the default tempo).
std::string TrackOf(const std::vector<NoteRow>& notes) {
  std::multimap<std::int64_t, std::string> events;
  for (const auto& [ch, key, vel, on, off] : notes) {
    events.emplace(off, std::string{static_cast<char>(0x80 | ch), static_cast<char>(key), 0});
    events.emplace(on, std::string{static_cast<char>(0x90 | ch), static_cast<char>(key),
                                   static_cast<char>(vel)});
  }
  std::string body;
  std::int64_t now = 0;
  for (const auto& [t, bytes] : events) {
    body += Vlq(static_cast<std::uint32_t>(t - now)) + bytes;
    now = t;
  }
  return body;
}

// The notes a song plays, from its recording; a note still on at the end ends there.
std::vector<NoteRow> Played(const std::string& song) {
  const Recording rec = RecordSong(LoadSong(song));
  std::map<std::pair<int, int>, std::pair<int, std::int64_t>> on;
  std::vector<NoteRow> out;
  for (const RecordedMessage& m : rec.messages) {
    const int status = m.packed & 0xFF;
    const int key = (m.packed >> 8) & 0xFF;
    const int vel = (m.packed >> 16) & 0xFF;
    const int kind = status >> 4;
    const int ch = status & 0xF;
    if (kind != 8 && kind != 9) continue;
    auto it = on.find({ch, key});
    if (it != on.end()) {
      out.emplace_back(ch, key, it->second.first, it->second.second, m.ms);
      on.erase(it);
    }
    if (kind == 9 && vel > 0) on[{ch, key}] = {vel, m.ms};
  }
  for (const auto& [k, v] : on)
    out.emplace_back(k.first, k.second, v.first, v.second, rec.end.at.ms);
  std::sort(out.begin(), out.end(), [](const NoteRow& a, const NoteRow& b) {
    return std::tie(std::get<3>(a), std::get<0>(a), std::get<1>(a), std::get<4>(a)) <
           std::tie(std::get<3>(b), std::get<0>(b), std::get<1>(b), std::get<4>(b));
  });
  return out;
}

struct WriterCase {
  const char* name;
  std::vector<NoteRow> notes;  // times on the 10 ms grid, in onset order
};

TEST(ImportTest, SongsPlayTheNotesAtTheirTicks) {
  std::vector<NoteRow> many;  // two minutes of phrases with silences between
  for (int i = 0; i < 120; ++i) {
    const std::int64_t at = i * 1000 + (i % 8 == 7 ? 200 : 0);
    many.emplace_back(i % 3, 48 + i % 24, 64 + i % 50, at, at + 700);
    many.emplace_back(9, 36 + i % 10, 100, at, at + 50);
  }
  const WriterCase cases[] = {
      {"a note and a rest longer than 255 ticks",
       {{0, 60, 100, 0, 4000}, {0, 62, 100, 7000, 7200}, {0, 64, 90, 700000, 700100}}},
      {"notes of one tick and gaps of one tick",
       {{0, 60, 100, 0, 10}, {0, 62, 100, 20, 30}, {0, 64, 100, 40, 50}, {0, 65, 100, 60, 70}}},
      {"a chord whose notes end one after another",
       {{1, 60, 80, 0, 100}, {1, 64, 80, 0, 200}, {1, 67, 80, 0, 300}, {1, 72, 80, 300, 400}}},
      {"a note of no time before a note of the same key",
       {{0, 60, 100, 100, 100}, {0, 60, 100, 100, 300}}},
      {"notes beyond the letters, and drums",
       {{0, 12, 100, 0, 100}, {0, 127, 100, 0, 100}, {9, 36, 100, 0, 50}, {9, 119, 100, 200, 250}}},
      // an octave down from key 23 to key 13 too, and two down below key 12
      {"keys 0 to 23, one or two octaves below the letters",
       {{0, 0, 100, 0, 100},
        {0, 11, 100, 100, 200},
        {0, 13, 100, 200, 300},
        {0, 20, 100, 300, 400},
        {0, 23, 100, 400, 500},
        {0, 24, 100, 500, 600}}},
      // 256 ticks cannot be one length of 255 and one tick; 510 are two of 255
      {"rests and notes of 256 and 510 ticks",
       {{0, 60, 100, 0, 100},
        {0, 62, 100, 2660, 2760},
        {0, 64, 100, 7860, 10420},
        {0, 65, 100, 10420, 15520},
        {0, 67, 100, 15520, 15620}}},
      {"a song that starts in its second tick", {{0, 60, 100, 10, 200}}},
      // 140, 155 and 154 ticks, which as L8C, L9B and L9A would read like a note after L8
      {"lengths of 8A to 9F ticks",
       {{0, 60, 100, 0, 1400},
        {0, 62, 100, 1400, 2950},
        {0, 64, 100, 2950, 3000},
        {0, 65, 100, 4540, 4600}}},
      {"sections", many},
  };
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MidiFile file = ReadMidiFile(Smf(0, 500, {TrackOf(c.notes)}));
    const ImportResult r = ImportMidi(file, "Test", {10, std::nullopt});
    EXPECT_EQ(r.shifted, 0u);
    std::vector<NoteRow> want = c.notes;
    std::sort(want.begin(), want.end(), [](const NoteRow& a, const NoteRow& b) {
      return std::tie(std::get<3>(a), std::get<0>(a), std::get<1>(a), std::get<4>(a)) <
             std::tie(std::get<3>(b), std::get<0>(b), std::get<1>(b), std::get<4>(b));
    });
    EXPECT_EQ(Played(r.song), want) << r.song;
    EXPECT_EQ(r.song.find("L8C"), std::string::npos) << r.song;
    if (c.notes.size() > 100) {
      EXPECT_GT(r.sections, 3) << r.song;
    }
  }
}

// A key struck again a tick after it started sounds a tick later in the same voice: in
// another, the first voice's gate would switch it off on each tick that voice waits.
TEST(ImportTest, AKeyStruckAgainATickLaterKeepsItsLength) {
  const std::vector<NoteRow> notes = {{0, 64, 80, 0, 400},
                                      {0, 60, 100, 1000, 1010},
                                      {0, 60, 90, 1010, 1300},
                                      {0, 67, 80, 1500, 1600}};
  const ImportResult r =
      ImportMidi(ReadMidiFile(Smf(0, 500, {TrackOf(notes)})), "Test", {10, std::nullopt});
  EXPECT_EQ(r.shifted, 1u);
  const std::vector<NoteRow> want = {{0, 64, 80, 0, 400},
                                     {0, 60, 100, 1000, 1010},
                                     {0, 60, 90, 1020, 1300},
                                     {0, 67, 80, 1500, 1600}};
  EXPECT_EQ(Played(r.song), want) << r.song;
}

// Voice 0 reads 2 ticks apart at the least: a controller changed in each tick sends, from the
// second tick on, the latest value every other tick, and a program change keeps its place.
TEST(ImportTest, ControllerChangesATickApartWaitATick) {
  std::string body = std::string("\x00\xC1\x05", 3);
  for (int v = 0; v < 4; ++v)
    body += Vlq(v == 0 ? 0 : 10) + std::string{'\xB1', 7, static_cast<char>(v)};
  const ImportResult r = ImportMidi(ReadMidiFile(Smf(0, 500, {body})), "Test", {10, std::nullopt});
  EXPECT_EQ(r.shifted, 2u);
  EXPECT_EQ(r.merged, 1u);
  std::vector<std::pair<std::int64_t, std::int32_t>> sent;
  for (const RecordedMessage& m : RecordSong(LoadSong(r.song)).messages) {
    const int kind = m.packed & 0xF0;
    const int number = (m.packed >> 8) & 0xFF;
    if ((m.packed & 0xF) == 1 && (kind == 0xC0 || (kind == 0xB0 && number == 7))) {
      sent.emplace_back(m.ms, m.packed);
    }
  }
  const std::vector<std::pair<std::int64_t, std::int32_t>> want = {{0, 0xC1 | 5 << 8},
                                                                   {0, 0xB1 | 7 << 8},
                                                                   {20, 0xB1 | 7 << 8 | 2 << 16},
                                                                   {40, 0xB1 | 7 << 8 | 3 << 16}};
  EXPECT_EQ(sent, want) << r.song;
}

TEST(ImportTest, ReaderTakesRunningStatusSysexTempoMapsAndSmpte) {
  // Running status across a meta event, note-on of velocity 0 as the note-off, a system
  // exclusive message; the tempo map in the second track of format 1 (120, then 60 per
  // minute from the quarter note at 96 ticks).
  const std::string notes = std::string("\x00\x90\x3C\x40", 4) + std::string("\x60\x3E\x50", 3) +
                            std::string("\x00\xFF\x01\x01x", 5) + std::string("\x00\x3C\x00", 3) +
                            std::string("\x00\xF0\x03\x7E\x7F\xF7", 6) +
                            std::string("\x60\x3E\x00", 3);
  const std::string tempo = std::string("\x00\xFF\x51\x03\x07\xA1\x20", 7) +
                            std::string("\x60\xFF\x51\x03\x0F\x42\x40", 7);
  const MidiFile f = ReadMidiFile(Smf(1, 96, {notes, tempo}));
  ASSERT_EQ(f.notes.size(), 2u);
  EXPECT_EQ(f.notes[0].key, 60);
  EXPECT_EQ(f.notes[0].onMicros, 0);
  EXPECT_EQ(f.notes[0].offMicros, 500'000);
  EXPECT_EQ(f.notes[1].key, 62);
  EXPECT_EQ(f.notes[1].velocity, 0x50);
  EXPECT_EQ(f.notes[1].onMicros, 500'000);
  EXPECT_EQ(f.notes[1].offMicros, 1'500'000);  // a quarter note at 60 per minute
  EXPECT_EQ(f.tempoChanges, 1u);

  // 25 frames of 40 ticks: a tick is a millisecond, whatever the tempo says.
  const MidiFile s = ReadMidiFile(Smf(
      0, 0xE728,
      {tempo + std::string("\x00\x90\x3C\x40", 4) + Vlq(250) + std::string("\x80\x3C\x00", 3)}));
  ASSERT_EQ(s.notes.size(), 1u);
  EXPECT_EQ(s.notes[0].onMicros, 96'000);  // after the tempo events' 96 ticks
  EXPECT_EQ(s.notes[0].offMicros, 346'000);
}

// Where the tick came from, and the refusals, in the import's own words (the program words
// its options).
TEST(ImportMidi, SaysWhereTheTickCameFrom) {
  const MidiFile file = ReadMidiFile(Smf(0, 500, {TrackOf({{0, 60, 100, 0, 100}})}));
  const struct {
    ImportChoice choice;
    TickFrom from;
    int tickMs;
  } cases[] = {
      {{std::nullopt, 58}, TickFrom::kTempo, 10},
      {{10, 58}, TickFrom::kTempo, 10},
      {{12, std::nullopt}, TickFrom::kTickMs, 12},
      {{},
       TickFrom::kFile,
       34},  // the longest tick up to 40 ms with 100 ms within a tenth of a tick of its grid
  };
  for (const auto& c : cases) {
    const ImportResult r = ImportMidi(file, "Test", c.choice);
    EXPECT_EQ(r.tickFrom, c.from) << c.tickMs;
    EXPECT_EQ(r.tickMs, c.tickMs);
  }
  for (const auto& [choice, error] : {
           std::pair{ImportChoice{12, 58},
                     "the tempo 58 gives a tick of 10 ms, not the 12 ms "
                     "asked for"},
           std::pair{ImportChoice{std::nullopt, 256}, "the tempo takes 1 to 255, not 256"},
       }) {
    try {
      ImportMidi(file, "Test", choice);
      ADD_FAILURE() << error;
    } catch (const ImportError& e) {
      EXPECT_STREQ(e.what(), error);
    }
  }
}

}  // namespace
}  // namespace quavlo::test
