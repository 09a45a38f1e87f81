// SPDX-License-Identifier: MIT
// The song tools: the MIDI-file writer, the offline recording with its bounds, the playback
// controls, the piano roll's notes and the check's report.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <sstream>

#include "fuzz/tools_contract.h"
#include "play/offline.h"
#include "play/trace.h"
#include "tests/test_support.h"
#include "tools/check.h"
#include "tools/export_midi.h"
#include "tools/piano_roll.h"
#include "tools/resampler.h"

namespace quavlo::test {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

std::int32_t Pack(int status, int d1, int d2) {
  return status + d1 * 256 + d2 * 65536;
}

// Two channels, a tempo change after the first section's start, a box, a message MIDI cannot
// carry; the division chosen from the song (no voice plays two notes: 12 ticks).
TEST(ExportMidi, WritesATempoTrackAndATrackAChannelOnTheTicksOfPlay) {
  Recording rec;
  rec.title = "Caf\xE9 \x80";  // Windows-1252: e acute, euro sign
  rec.messages = {
      {0, Pack(0x90, 60, 100), 0},   //
      {0, Pack(0x90, 64, 100), 0},   // the same status: running status
      {200, Pack(0xC1, 5, 0), 1},    // program change: two bytes; tick 20
      {300, Pack(0xB0, 0, 200), 1},  // a data byte above 127: left out
      {400, Pack(0x80, 60, 0), 0},   // tick 30 at 20 ms a tick
  };
  rec.sections = {{2, 200, 1, {}}};
  rec.tempos = {{2, 0, 60, {}}, {3, 200, 30, {}}};  // 10 ms a tick, then 20 ms from 200 ms
  rec.boxes = {{4, 400, 0, "HI\xE9"}};
  rec.end.at = {9, 440};  // tick 32
  const std::string name = Bytes({0x00, 0xFF, 0x03, 0x09}) + "Caf\xC3\xA9 \xE2\x82\xAC" +
                           Bytes({0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08}) +
                           Bytes({0x00, 0xFF, 0x51, 0x03, 0x01, 0xD4, 0xC0});  // 120,000 us
  const std::string section = Bytes({0x14, 0xFF, 0x06, 0x09}) + "section 1";
  const std::string tempo = Bytes({0x00, 0xFF, 0x51, 0x03, 0x03, 0xA9, 0x80});  // 240,000 us
  const std::string box = Bytes({0x0A, 0xFF, 0x01, 0x04}) + "HI\xC3\xA9";
  auto track = [](const std::string& events) {
    const auto n = static_cast<int>(events.size());
    return "MTrk" + Bytes({0, 0, n >> 8, n & 0xFF}) + events;
  };
  auto header = [](int format, int tracks) {
    return "MThd" + Bytes({0, 0, 0, 6, 0, format, 0, tracks, 0, 12});
  };
  const std::string format1 =
      header(1, 3) + track(name + section + tempo + box + Bytes({0x02, 0xFF, 0x2F, 0x00})) +
      track(Bytes({0x00, 0xFF, 0x03, 20}) + "Acoustic Grand Piano" +
            Bytes({0x00, 0x90, 60, 100, 0x00, 64, 100, 0x1E, 0x80, 60, 0, 0x02, 0xFF, 0x2F, 0})) +
      track(Bytes({0x00, 0xFF, 0x03, 16}) + "Electric Piano 2" +
            Bytes({0x14, 0xC1, 5, 0x0C, 0xFF, 0x2F, 0x00}));
  const std::string format0 =
      header(0, 1) +
      track(name + Bytes({0x00, 0x90, 60, 100, 0x00, 64, 100}) + section + Bytes({0x00, 0xC1, 5}) +
            tempo + box + Bytes({0x00, 0x80, 60, 0, 0x02, 0xFF, 0x2F, 0x00}));
  for (const auto& [format, expected] : {std::pair{1, format1}, std::pair{0, format0}}) {
    const SmfFile smf = EncodeSmf(rec, {format, 0});
    EXPECT_EQ(smf.dropped, 1u);
    EXPECT_EQ(smf.division, 12);
    EXPECT_EQ(smf.bytes, expected) << "format " << format;
    EXPECT_EQ(CheckSmf(smf.bytes, rec), "") << "format " << format;
  }
  // A beat that makes the quarter note of the slowest tick too long for a MIDI tempo.
  EXPECT_EQ(EncodeSmf(rec, {1, 0, 838}).error, "");
  EXPECT_EQ(EncodeSmf(rec, {1, 0, 839}).error,
            "a beat of 839 ticks a quarter note does not fit: the song's slowest tick lasts "
            "20 ms, which makes a quarter note of 16780000 microseconds, and a MIDI tempo holds "
            "at most 16777215; this song takes at most 838");
}

// A channel's track is named after the program it starts with, not one it changes to later.
TEST(ExportMidi, NamesAChannelsTrackAfterItsFirstProgram) {
  const SmfFile smf = EncodeSmf(RecordSong(LoadSong(SongBytes("@1 %05 C %21 D %38 E"))));
  ASSERT_EQ(smf.error, "");
  EXPECT_NE(smf.bytes.find(Bytes({0x00, 0xFF, 0x03, 16}) + "Electric Piano 2"), std::string::npos);
  EXPECT_EQ(smf.bytes.find("Electric Bass (finger)"), std::string::npos);
  EXPECT_EQ(smf.bytes.find("Trumpet"), std::string::npos);
}

TEST(ExportMidi, ChoosesADivisionOfAQuarterNoteOfATypicalBeat) {
  struct Case {
    std::int64_t note, period, slowest;
    int division;
  } cases[] = {
      {12, 10, 10, 12},   // eighths or quarters: the notes on the beats
      {24, 20, 20, 24},   // 480 ms
      {48, 20, 20, 24},   // 960 ms: halved
      {100, 10, 10, 50},  // 1 s: halved
      {75, 10, 10, 75},   // odd: kept
      {70, 10, 10, 35},   // exactly 700 ms: halved
      {35, 20, 20, 35},   // 700 ms, odd: kept
      {1, 3, 3, 1},       //
      {48, 10, 573, 29},  // tempo 1 somewhere: at most 16777215 / 573000
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultDivision(c.note, c.period, c.slowest), c.division)
        << c.note << " ticks at " << c.period << " ms";
  }
}

// Every message of a recording, as trace lines with the voice that sent it.
std::vector<std::string> Lines(const Recording& rec) {
  std::vector<std::string> out;
  for (const RecordedMessage& m : rec.messages) {
    out.push_back(TraceLine({0, m.ms}, m.packed) + " v" + std::to_string(m.voice));
  }
  return out;
}

TEST(RecordSong, MarksEachMessageWithItsVoice) {
  const Song song = LoadSong(SongBytes("C|@1D"));
  const Recording rec = RecordSong(song);
  const std::vector<std::string> lines = Lines(rec);
  ASSERT_EQ(lines.size(), 64u + 4 + 48);
  EXPECT_EQ(lines[0], "0 0 176 100 0 v-1");
  EXPECT_EQ(lines[64], "0 0 128 0 0 v0");
  EXPECT_EQ(lines[65], "0 0 144 60 127 v0");
  EXPECT_EQ(lines[66], "0 0 128 0 0 v1");
  EXPECT_EQ(lines[67], "0 0 145 62 127 v1");
  EXPECT_EQ(lines[68], "0 130 176 120 0 v-1");  // the end, after 13 ticks of 10 ms
  EXPECT_EQ(rec.end.kind, EndKind::kFinished);
  ASSERT_EQ(rec.sections.size(), 1u);
  ASSERT_EQ(rec.tempos.size(), 1u);
  EXPECT_EQ(rec.tempos[0].value, 60);
}

TEST(RecordSong, StopsASongThatDoesNotEndWithinAnHour) {
  // Tempo 1: 573 ms a tick; a hold of 255 lengths of 255 ticks lasts over ten hours. The
  // first wait past 3,600,000 ms is the one after pass 6283 (6283 * 573 = 3,600,159).
  const Song song = LoadSong(SongBytes("T01 LFF ,FF"));
  const Recording rec = RecordSong(song);
  EXPECT_EQ(rec.end.kind, EndKind::kLimit);
  EXPECT_EQ(rec.bound, OfflineBound::kHour);
  EXPECT_EQ(rec.end.at.pass, 6283);
  EXPECT_EQ(rec.end.at.ms, 3'600'159);
  EXPECT_EQ(rec.messages.back().ms, 3'600'159);  // the end still silences every channel
}

TEST(RecordSong, StopsASongThatSendsTooManyMessages) {
  // 64 voices of 33,000 notes of one tick, all in the first tick: 4.2 million messages.
  std::string text;
  for (int v = 0; v < 64; ++v) text += (v ? "|L01 " : "L01 ") + std::string(33'000, 'C');
  const Recording rec = RecordSong(LoadSong(SongBytes(text)));
  EXPECT_EQ(rec.end.kind, EndKind::kLimit);
  EXPECT_EQ(rec.bound, OfflineBound::kMessages);
  // Up to the limit, then the end's silencing of the 16 channels.
  ASSERT_EQ(rec.messages.size(), kOfflineMessageLimit + 48);
  EXPECT_EQ(rec.messages.back().voice, -1);
  EXPECT_EQ(rec.messages[kOfflineMessageLimit - 1].voice, 63);
}

// A box in the last tick of a section and the next section's start come before the same
// message (the end's silencing here), the box 10 ms earlier: the file keeps their order in
// time. Written the other way round, the time stepped back and the export aborted.
TEST(ExportMidi, KeepsABoxAndTheNextSectionInTheirOrderInTime) {
  const Recording rec = RecordSong(LoadSong("T\r\n!MHI*\xFE"));
  ASSERT_EQ(rec.boxes.size(), 1u);
  ASSERT_EQ(rec.sections.size(), 2u);
  EXPECT_EQ(rec.boxes[0].before, rec.sections[1].before);
  EXPECT_LT(rec.boxes[0].ms, rec.sections[1].ms);
  const SmfFile smf = EncodeSmf(rec);
  EXPECT_EQ(CheckSmf(smf.bytes, rec), "");
  const std::size_t box = smf.bytes.find(Bytes({0xFF, 0x01, 0x02}) + "HI");
  const std::size_t marker = smf.bytes.find(Bytes({0xFF, 0x06, 0x09}) + "section 1");
  ASSERT_NE(box, std::string::npos);
  ASSERT_NE(marker, std::string::npos);
  EXPECT_LT(box, marker);
  EXPECT_EQ(smf.bytes[marker - 1], 0x01);  // a tick after the box

  // At the same time a section's start comes first: the box is shown in its first tick.
  const Recording same = RecordSong(LoadSong(SongBytes("L01 C\xFEK!MHO*")));
  ASSERT_EQ(same.boxes.size(), 1u);
  ASSERT_EQ(same.sections.size(), 2u);
  EXPECT_EQ(same.boxes[0].ms, same.sections[1].ms);
  const SmfFile sameSmf = EncodeSmf(same);
  EXPECT_EQ(CheckSmf(sameSmf.bytes, same), "");
  EXPECT_LT(sameSmf.bytes.find("section 1"), sameSmf.bytes.find("HO"));
}

TEST(RecordSong, KeepsTheFirstBoxesUpToTheirBounds) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t kept;
    std::size_t leftOut;
    std::size_t bytesLeftOut;
  };
  // Loop B around loop A around one box: 256 * 256 boxes in the first tick.
  auto nested = [](std::size_t n) { return "ZFF`JFFK!M" + std::string(n, 'A') + "*~"; };
  const std::size_t big = 1000;
  const std::size_t fit = kOfflineBoxTextBytes / big;  // the boxes of 1000 bytes that fit
  const Case cases[] = {
      {"empty boxes, up to the count", nested(0), kOfflineBoxLimit, 0, 0},
      {"boxes of 1000 bytes, up to the bytes", nested(big), fit, 65536 - fit, (65536 - fit) * big},
      // After one box too large for what is left, the smaller ones after it stay out too.
      {"the first ones only",
       "ZFF`JFFK!M" + std::string(big, 'A') + "*~ !M" + std::string(kOfflineBoxTextBytes, 'B') +
           "* !MC*",
       fit, 65536 - fit + 2, (65536 - fit) * big + kOfflineBoxTextBytes + 1},
  };
  for (const Case& c : cases) {
    const Recording rec = RecordSong(LoadSong(SongBytes(c.text)));
    EXPECT_EQ(rec.boxes.size(), c.kept) << c.name;
    EXPECT_EQ(rec.boxesKept, c.kept) << c.name;
    EXPECT_EQ(rec.boxesLeftOut, c.leftOut) << c.name;
    EXPECT_EQ(rec.boxBytesLeftOut, c.bytesLeftOut) << c.name;
    EXPECT_EQ(DescribeBoxesLeftOut(rec).empty(), c.leftOut == 0) << c.name;
    EXPECT_EQ(rec.end.kind, EndKind::kFinished) << c.name;  // play goes on past the bounds
    EXPECT_EQ(CheckSmf(EncodeSmf(rec).bytes, rec), "") << c.name;
  }
  Recording rec;
  rec.boxesKept = 3;
  rec.boxesLeftOut = 2;
  rec.boxBytesLeftOut = 2000;
  EXPECT_EQ(DescribeBoxesLeftOut(rec),
            "2 \"!M\" boxes (2000 bytes of text) past the first 3 are left out");
}

// Loops inside loops in every tick keep the voices reading without sending much: without a
// bound on the commands read, the 29 bytes of the first song kept --check, --export and
// --roll busy for hours before the hour of play was up. The failure names the section and
// voice that read the most, also when another voice reads at the limit, and the silent run
// before a start section counts too.
TEST(RecordSong, FailsASongThatReadsMoreCommandsThanItsBound) {
  const std::string nested = "Q00KJFF`ZFF~*L02CL00W00";  // 65535 jumps, a note, again
  const struct {
    const char* name;
    std::string bytes;
    std::optional<int> from;
    std::string place;
  } cases[] = {
      {"one voice, the 29-byte song", "Slow\r\n" + nested, {}, "section 0, voice 0"},
      {"the busy voice, not the one at the limit",
       SongBytes("L01 C C C C C C|" + nested),
       {},
       "section 0, voice 1"},
      {"a later section", SongBytes("L10 C\xFE C|C|" + nested), {}, "section 1, voice 2"},
      {"the run before --from",
       SongBytes(nested + "\xFE"
                          "C"),
       1, "before section 1: section 0, voice 0"},
  };
  ASSERT_EQ(std::string(cases[0].bytes).size(), 29u);
  for (const auto& c : cases) {
    PlayOptions o;
    o.commandLimit = 1'000'000;
    o.fromSection = c.from;
    const Recording rec = RecordSong(LoadSong(c.bytes), o);
    EXPECT_EQ(rec.end.kind, EndKind::kFailure) << c.name;
    EXPECT_TRUE(rec.end.detail.starts_with(
        c.place +
        ": the song reads more than 1000000 commands without ending; this voice reads the most "
        "of them: "))
        << c.name << ": \"" << rec.end.detail << "\"";
    EXPECT_EQ(rec.end.place.offset, -1) << c.name;
    // The reason is the detail without its song place; in front of the run before --from's
    // place stands "before section 1", and the reason is all of the detail.
    EXPECT_EQ(c.from ? rec.end.reason : c.place + ": " + rec.end.reason, rec.end.detail) << c.name;
    // Silenced at the end, as every failure.
    ASSERT_GE(rec.messages.size(), 48u) << c.name;
    EXPECT_EQ(rec.messages.back().voice, -1) << c.name;
  }
  // Without a limit of its own, the offline bound applies; a song far below it is untouched.
  const Recording demo = RecordSong(LoadSong(SongBytes("L01 KJ10 C*")));
  EXPECT_EQ(demo.end.kind, EndKind::kFinished);
}

// The trace of a song played with controls, without the 64 start-up lines.
std::vector<std::string> ControlledTrace(std::string_view text, const PlayOptions& options) {
  const Song song = LoadSong(SongBytes(text));
  std::ostringstream out;
  TraceWriter trace(out);
  OfflineClock clock;
  trace.End(Play(song, trace, trace, clock, options));
  std::vector<std::string> lines = SplitLines(out.str());
  lines.erase(lines.begin(), lines.begin() + 64);
  return lines;
}

// Section 0 sets programs, pan, a bank, a bend (a slide two semitones up) and the tempo;
// section 1 plays one note per voice.
constexpr std::string_view kTwoSections =
    "%05 =20 T32 -82 C|@1 (03 %07\xFE"
    "D|E";

std::vector<std::string> SilenceAt(const std::string& prefix) {
  std::vector<std::string> lines;
  for (int c = 0; c < 16; ++c) {
    for (int cc : {120, 121, 123}) {
      lines.push_back(prefix + std::to_string(176 + c) + ' ' + std::to_string(cc) + " 0");
    }
  }
  return lines;
}

TEST(PlayControls, FromSectionSendsTheChannelSettingsThenPlays) {
  PlayOptions o;
  o.fromSection = 1;
  std::vector<std::string> expected = {
      // what section 0 left: program 5, pan 32 and bend 8873 (41 + 69 * 128) on channel 0,
      // bank 3 and program 7 on 1
      "0 0 192 5 0", "0 0 176 10 32", "0 0 224 41 69", "0 0 177 0 3", "0 0 193 7 0",
      // the first tick of section 1, at tempo 50 (12 ms a tick): voice 0's note bends back
      // to the centre; each voice's previous note goes off (voice 0's C, voice 1's none
      // yet), then its note
      "1 0 224 127 63", "1 0 128 60 0", "1 0 144 62 127", "1 0 128 0 0", "1 0 145 64 127"};
  // Both voices wait 12 ticks and are done in tick 13.
  for (const std::string& l : SilenceAt("13 156 ")) expected.push_back(l);
  expected.push_back("13 156 end finished");
  EXPECT_EQ(CompareTraces(expected, ControlledTrace(kTwoSections, o)), "");
}

TEST(PlayControls, MutedVoicesSendNothingNotEvenTheirSettings) {
  PlayOptions o;
  o.fromSection = 1;
  o.muted.set(1);
  std::vector<std::string> expected = {"0 0 192 5 0",    "0 0 176 10 32", "0 0 224 41 69",
                                       "1 0 224 127 63", "1 0 128 60 0",  "1 0 144 62 127"};
  for (const std::string& l : SilenceAt("13 156 ")) expected.push_back(l);
  expected.push_back("13 156 end finished");
  EXPECT_EQ(CompareTraces(expected, ControlledTrace(kTwoSections, o)), "");
}

TEST(PlayControls, ToSectionEndsAfterIt) {
  PlayOptions o;
  o.toSection = 0;
  const std::vector<std::string> lines = ControlledTrace(kTwoSections, o);
  EXPECT_EQ(lines.back(), "13 156 end finished");
  for (const std::string& l : lines) EXPECT_EQ(l.find(" 144 62 "), std::string::npos) << l;
}

TEST(PlayControls, SectionsOutsideTheSongFailBeforeAnythingIsSent) {
  // In the core's own words, and in those of a program that names its options.
  for (auto [from, to, names, error] : {
           std::tuple{2, -1, ControlNames{}, "the start section 2: the song's sections are 0 to 1"},
           std::tuple{-1, 5, ControlNames{}, "the end section 5: the song's sections are 0 to 1"},
           std::tuple{1, 0, ControlNames{}, "the end section 0 comes before the start section 1"},
           std::tuple{2, -1, ControlNames{"--from", "--to"},
                      "--from 2: the song's sections are 0 to 1"},
           std::tuple{-1, 5, ControlNames{"--from", "--to"},
                      "--to 5: the song's sections are 0 to 1"},
           std::tuple{1, 0, ControlNames{"--from", "--to"}, "--to 0 comes before --from 1"},
       }) {
    PlayOptions o;
    if (from >= 0) o.fromSection = from;
    if (to >= 0) o.toSection = to;
    o.names = names;
    const Recording rec = RecordSong(LoadSong(SongBytes(kTwoSections)), o);
    EXPECT_EQ(rec.end.kind, EndKind::kFailure);
    EXPECT_EQ(rec.end.detail, error);
    EXPECT_TRUE(rec.messages.empty());
  }
}

TEST(PlayControls, AStartSectionNeverReachedFails) {
  PlayOptions o;
  o.fromSection = 1;
  const Recording rec = RecordSong(LoadSong(SongBytes("T01 LFF ,FF\xFE"
                                                      "C")),
                                   o);
  EXPECT_EQ(rec.end.kind, EndKind::kFailure);
  EXPECT_EQ(rec.end.detail, "section 1 is not reached within an hour of play");
}

TEST(PianoRoll, PairsEachNoteOnWithWhatEndsIt) {
  Recording rec;
  rec.messages = {
      {0, Pack(0x90, 60, 100), 0},   // ended by the next note-on of the same key
      {10, Pack(0x90, 60, 90), 1},   // ended by a note-on of velocity 0
      {20, Pack(0x90, 60, 0), 1},    //
      {20, Pack(0x91, 64, 80), 2},   // ended by all notes off on its channel
      {25, Pack(0x90, 200, 80), 3},  // MIDI cannot carry it: no note
      {30, Pack(0xB1, 123, 0), -1},  //
      {40, Pack(0x92, 67, 70), 4},   // still sounding at the end
      {45, Pack(0x82, 99, 0), 4},    // a note-off of a key that is not sounding
  };
  rec.end.at = {9, 50};
  const std::vector<RollNote> notes = CollectNotes(rec);
  ASSERT_EQ(notes.size(), 4u);
  auto is = [](const RollNote& n, std::int64_t a, std::int64_t b, int note, int ch, int voice) {
    return n.startMs == a && n.endMs == b && n.note == note && n.channel == ch && n.voice == voice;
  };
  EXPECT_TRUE(is(notes[0], 0, 10, 60, 0, 0));
  EXPECT_TRUE(is(notes[1], 10, 20, 60, 0, 1));
  EXPECT_TRUE(is(notes[2], 20, 30, 64, 1, 2));
  EXPECT_TRUE(is(notes[3], 40, 50, 67, 2, 4));
}

// The left channel of a mono signal taken through the resampler, in pieces of odd sizes.
// The input rate is inNum / inDen frames a second.
std::vector<float> Resampled(const std::vector<float>& mono, std::int64_t inNum, std::int64_t inDen,
                             int outRate) {
  std::vector<float> negated;
  for (float x : mono) negated.push_back(-x);
  Resampler r(inNum, inDen, outRate);
  std::vector<float> out;
  for (std::size_t at = 0; at < mono.size(); at += 997) {
    r.Push(&mono[at], &negated[at], std::min<std::size_t>(997, mono.size() - at), out);
  }
  std::vector<float> left;
  for (std::size_t i = 0; i < out.size(); i += 2) {
    EXPECT_EQ(out[i + 1], -out[i]);
    left.push_back(out[i]);
  }
  return left;
}

std::vector<float> Resampled(const std::vector<float>& mono, int inRate, int outRate) {
  return Resampled(mono, inRate, 1, outRate);
}

TEST(Resampler, KeepsEveryInstantAtItsTime) {
  // A click at 10 ms: the output's peak is at 10 ms exactly, its neighbours alike; at 1 ms,
  // 44.1 frames, it leans towards frame 44. From 64000 * 5 / 7 Hz (the synth's rate for 7 ms
  // ticks), a click at 70 ms, input frame 3200, peaks at output frame 3087 exactly.
  struct Case {
    std::int64_t num, den, clickFrame, peakFrame;
    bool symmetric;
  };
  for (auto [num, den, clickFrame, peakFrame, symmetric] :
       {Case{64000, 1, 640, 441, true}, Case{64000, 1, 64, 44, false},
        Case{320000, 7, 3200, 3087, true}}) {
    std::vector<float> click(4000, 0.0f);
    click[static_cast<std::size_t>(clickFrame)] = 1.0f;
    const std::vector<float> out = Resampled(click, num, den, 44100);
    const auto peak = std::max_element(out.begin(), out.end()) - out.begin();
    EXPECT_EQ(peak, peakFrame) << clickFrame;
    const float before = out[static_cast<std::size_t>(peak - 1)];
    const float after = out[static_cast<std::size_t>(peak + 1)];
    if (symmetric) {
      EXPECT_NEAR(before, after, 1e-6f);
    } else {
      EXPECT_GT(after, before);
    }
  }
  // The same rate passes every frame unchanged.
  std::vector<float> ramp(3000);
  std::iota(ramp.begin(), ramp.end(), 1.0f);
  const std::vector<float> same = Resampled(ramp, 48000, 48000);
  ASSERT_EQ(same.size(), ramp.size() - 32);  // the last ones wait for frames to come
  EXPECT_TRUE(std::equal(same.begin(), same.end(), ramp.begin()));
}

TEST(Resampler, PassesTheAudibleBandAndStopsWhatWouldFoldBack) {
  // The amplitude of a sine after 64 kHz to 44.1 kHz, away from the edges.
  auto gain = [](double hz) {
    std::vector<float> sine(64000);
    for (std::size_t i = 0; i < sine.size(); ++i) {
      sine[i] = static_cast<float>(std::sin(2 * 3.14159265358979 * hz * double(i) / 64000));
    }
    const std::vector<float> out = Resampled(sine, 64000, 44100);
    float peak = 0;
    for (std::size_t i = 4000; i < 40000; ++i) peak = std::max(peak, std::fabs(out[i]));
    return peak;
  };
  for (double hz : {440.0, 5000.0, 15000.0}) {
    EXPECT_NEAR(gain(hz), 1.0, 0.01) << hz;
  }
  EXPECT_LT(gain(25000), 0.001);  // would sound at 19.1 kHz
  const std::vector<float> out = Resampled(std::vector<float>(4000, 0.5f), 64000, 48000);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_NEAR(out[i + 40], 0.5f, 1e-5f);
}

std::string Report(std::string_view bytes) {
  return CheckSong(bytes, "s.dat").report;
}

TEST(Check, ReportsTheFailureAtItsLineAndColumn) {
  // Voice 1 is "O7 UFF IFF B" on line 3 after two spaces: its "B" (offset 11) is column 14,
  // and note 119 + 127 + 127 = 373 does not fit a byte.
  const CheckResult r = CheckSong("Fail\r\nC D|\r\n  O7 UFF IFF B\r\n", "s.dat");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.report,
            "s.dat:3:14: error: section 0, voice 1, offset 11: note number 373 is outside 0..255\n"
            "s.dat:3:14: note: B in octave 7 is note 119; the voice's transposition (\"I\") adds "
            "+127 and the global transposition (\"U\") +127\n"
            "summary of s.dat:\n"
            "  sections: 1 (voices in each: 2)\n"
            "  duration: 0:00.000 (1 tick), ends at the failure above\n"
            "  tempo: T3C (10 ms ticks)\n"
            "  notes: 1 (at most 1 sounding at once)\n"
            "  channels: 0\n"
            "  programs: none (each channel keeps its synth's default)\n");
}

TEST(Check, WarnsOfWhatMidiCannotCarryAndOfReferencesLeftAsText) {
  // One tick: bank select 200 at offset 4, then note 108 + 20 = 128 at offset 15; "!P05"
  // names no section of this song.
  const CheckResult r = CheckSong("Warn\r\nL01 (C8 O7 I94 C !P05 %21\r\n", "s.dat");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.report,
            "s.dat:2:5: warning: section 0, voice 0, offset 4: control change 0 = 200 on "
            "channel 0: MIDI cannot carry a value above 127, so the message is dropped\n"
            "s.dat:2:16: warning: section 0, voice 0, offset 15: note number 128 is above 127 "
            "on channel 0: MIDI cannot carry it, so the note is not heard\n"
            "s.dat:2:18: warning: section 0, voice 0, offset 17: the reference \"!P05\" was "
            "not replaced (the song has 1 section, 00): it stays in the text and is read as "
            "commands\n"
            "summary of s.dat:\n"
            "  sections: 1 (voices in each: 1)\n"
            "  duration: 0:00.010 (1 tick), ends after the last section\n"
            "  tempo: T3C (10 ms ticks)\n"
            "  notes: 1 (at most 0 sounding at once)\n"
            "  channels: 0\n"
            "  programs: channel 0: 33 Electric Bass (finger)\n");
}

TEST(Check, BoundsASongThatDoesNotEnd) {
  const std::string report = Report(SongBytes("T01 LFF ,FF"));
  EXPECT_NE(report.find("s.dat: warning: the song does not end within an hour of play; the "
                        "check stopped at 1:00:00.159, in section 0\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("  duration: 1:00:00.159 (6283 ticks), ends stopped there: the song "
                        "does not end within an hour of play\n"),
            std::string::npos)
      << report;
}

TEST(Check, LoadFailuresHaveNoPlaceInTheSong) {
  const CheckResult r = CheckSong("Title only\r\n", "s.dat");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.report, "s.dat: error: the file holds only a title line: the song text is missing\n");
}

TEST(SourceMap, FindsPlacesAsAnEditorCountsThem) {
  // Sections split at the byte FE, voices at "|", each trimmed; an editor also breaks lines
  // at a lone LF, which the song takes as an ordinary character.
  const std::string bytes = "T\r\nab | c\xFE  d\ne\re|f\r\n";
  const Song song = LoadSong(bytes);
  const SourceMap map(bytes, &song);
  struct Case {
    Place place;
    int line, column;
  } cases[] = {
      {{0, 0, 0}, 2, 1},     // "a"
      {{0, 0, 1}, 2, 2},     // "b"
      {{0, 0, 3}, 2, 3},     // in the padding: just after "b"
      {{0, 1, 0}, 2, 6},     // "c"
      {{1, 0, 0}, 2, 10},    // "d", after the trimmed spaces
      {{1, 0, 2}, 3, 1},     // "e" after the LF (offset 1 is the LF itself)
      {{1, 0, 3}, 4, 1},     // "e" on the line after the CR
      {{1, 1, 0}, 4, 3},     // "f"
      {{1, 1, -1}, 4, 3},    // the voice itself
      {{1, -1, -1}, 2, 10},  // the section itself
  };
  for (const Case& c : cases) {
    const FilePlace f = map.Find(c.place);
    EXPECT_EQ(f.line, c.line) << c.place.section << ' ' << c.place.voice << ' ' << c.place.offset;
    EXPECT_EQ(f.column, c.column) << c.place.section << ' ' << c.place.voice << ' '
                                  << c.place.offset;
    EXPECT_FALSE(f.inserted);
  }
}

// The map keeps a mark every 4 KiB of the file and walks from the nearest one: on files of
// long lines, thousands of empty lines (CR, CR LF) and lone LFs, every place of every voice
// is where a count of the file from its start puts it.
TEST(SourceMap, FindsEveryPlaceOfALargeFileAsACountFromTheStart) {
  std::mt19937 random(4096);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int run = 0; run < 8; ++run) {
    // The song text, each character with its file offset, and the pieces of the voices.
    std::string bytes = "Large\r\n";
    std::vector<std::size_t> fileOffset;
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> pieces(1);  // text ranges
    std::size_t textSize = 0;
    auto put = [&](char c) {
      fileOffset.push_back(bytes.size());
      bytes += c;
      ++textSize;
    };
    auto lineEnds = [&](int n) {
      for (int i = 0; i < n; ++i) bytes += below(2) ? "\r" : "\r\n";
    };
    const int sections = 1 + below(3);
    for (int k = 0; k < sections; ++k) {
      if (k > 0) {
        put('\xFE');
        pieces.emplace_back();
      }
      const int voices = 1 + below(70);
      for (int v = 0; v < voices; ++v) {
        if (v > 0) put('|');
        const std::size_t begin = textSize;
        const int length = below(8) == 0 ? 5000 + below(5000) : 1 + below(40);
        for (int i = 0; i < length; ++i) {
          // No line end ahead of an LF of the text: the LF would belong to it.
          const char c = "CDE\n"[below(4)];
          if (c != '\n' && below(16) == 0) lineEnds(below(20) == 0 ? 4000 + below(5000) : 1);
          put(c);
        }
        pieces.back().push_back({begin, textSize});
      }
    }
    lineEnds(1 + below(2));
    // Lines and columns counted from the start: CR, CR LF and a lone LF end a line.
    std::vector<int> line(bytes.size() + 1), column(bytes.size() + 1);
    int l = 1;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
      line[i] = l;
      column[i] = static_cast<int>(i - start) + 1;
      if (i < bytes.size() && (bytes[i] == '\n' || bytes[i] == '\r')) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
          line[i + 1] = l;
          column[i + 1] = static_cast<int>(i + 1 - start) + 1;
          ++i;
        }
        ++l;
        start = i + 1;
      }
    }
    const Song song = LoadSong(bytes);
    const SourceMap map(bytes, &song);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      for (std::size_t v = 0; v < pieces[k].size() && v < 64; ++v) {
        const auto [begin, end] = pieces[k][v];
        for (std::size_t o = 0; begin + o < end; o += 1 + static_cast<std::size_t>(below(300))) {
          const Place place{static_cast<int>(k), static_cast<int>(v), static_cast<int>(o)};
          const FilePlace f = map.Find(place);
          const std::size_t at = fileOffset[begin + o];
          ASSERT_EQ(std::pair(f.line, f.column), std::pair(line[at], column[at]))
              << "run " << run << ": " << SongError("", place).Describe();
        }
      }
    }
  }
}

// A loaded song whose macro references are still text, for noting replacements by hand.
Song UnexpandedSong(const std::string& bytes) {
  SongFileText file = ParseSongFile(bytes);
  const std::vector<Text> sections = SplitSections(file.songText);
  Song song;
  song.title = file.title;
  song.lastSection = static_cast<int>(sections.size()) - 1;
  for (std::size_t k = 0; k < sections.size(); ++k) {
    const std::vector<Text> pieces = SplitTrimmed(UpperAscii(sections[k]), kVoiceSeparator);
    song.voiceDone[k].fill(true);
    for (std::size_t v = 0; v + 1 < pieces.size() && v < kVoices; ++v) {
      song.voiceDone[k][v] = false;
      song.voiceLoaded[v] = true;
      song.voiceText[k][v] = pieces[v] + Text(kVoicePadding);
    }
  }
  return song;
}

// A reference replaced in a loaded voice's text as the macro passes do it, noted in the
// voice's origins.
void Expand(Song& song, int k, int v, const std::string& reference, const std::string& body,
            TextOrigins::Source source, const TextOrigins* sourceOrigins = nullptr) {
  Text& text = song.voiceText[static_cast<std::size_t>(k)][static_cast<std::size_t>(v)];
  const std::string inserted = " " + body + "    ";
  // Every occurrence, left to right; the inserted text is not searched again.
  for (std::size_t at = text.find(reference); at != std::string::npos;
       at = text.find(reference, at + inserted.size())) {
    text.replace(at, reference.size(), inserted);
    song.origins[{k, v}].Replace(
        static_cast<std::int32_t>(at), static_cast<std::int32_t>(reference.size()),
        static_cast<std::int32_t>(inserted.size()), reference, source, sourceOrigins);
  }
}

TEST(TextOrigins, EveryCharacterLeadsBackToItsPieceAsWritten) {
  // Section 0 as written: voice 0 "A!T01B!T01", voice 1 "C!T02D", voice 2 "EF"; section 1:
  // voice 0 "G!X0000H". Voice 0 of section 0 gets voice 1 twice, and in each copy the
  // "!T02" that the copy brought; section 1 gets that expanded voice through "!X0000".
  const std::string bytes =
      "T\r\nA!T01B!T01|C!T02D|EF\xFE"
      "G!X0000H\r\n";
  Song song = UnexpandedSong(bytes);
  Expand(song, 0, 0, "!T01", "C!T02D", {0, 1});
  Expand(song, 0, 0, "!T02", "EF", {0, 2});
  Expand(song, 0, 1, "!T02", "EF", {0, 2});
  const TextOrigins cell = song.origins[{0, 0}];
  Expand(song, 1, 0, "!X0000", song.voiceText[0][0], {0, 0}, &cell);
  EXPECT_EQ(song.voiceText[0][0], "A C EF    D    B C EF    D        ");

  auto piece = [&](TextOrigins::Source s) {
    const std::vector<Text> sections = SplitSections(ParseSongFile(bytes).songText);
    const std::vector<Text> voices =
        SplitTrimmed(sections[static_cast<std::size_t>(s.section)], '|');
    return UpperAscii(voices[static_cast<std::size_t>(s.voice)]);
  };
  for (const auto& [cell_, origins] : song.origins) {
    const auto [k, v] = cell_;
    const Text& text = song.voiceText[static_cast<std::size_t>(k)][static_cast<std::size_t>(v)];
    for (std::size_t o = 0; o < text.size(); ++o) {
      const TextOrigins::Origin f = origins.Find(static_cast<std::int32_t>(o), {k, v});
      const Text written = piece(f.written);
      if (text[o] == ' ') continue;  // an added space, or padding past the piece
      ASSERT_FALSE(f.addedSpace);
      ASSERT_LT(static_cast<std::size_t>(f.offset), written.size()) << k << ' ' << v << ' ' << o;
      EXPECT_EQ(written[static_cast<std::size_t>(f.offset)], text[o]) << k << ' ' << v << ' ' << o;
      // Each step names a reference as it is written.
      for (const TextOrigins::Step& step : f.chain) {
        EXPECT_EQ(
            piece(step.in).substr(static_cast<std::size_t>(step.offset), step.reference.size()),
            step.reference);
      }
    }
  }
  // The "F" of the second copy in section 1: voice 2's "F", brought by voice 1's "!T02", which
  // the second "!T01" of voice 0 brought, which "!X0000" of section 1 brought.
  const Text& t = song.voiceText[1][0];
  const auto f = song.origins[{1, 0}].Find(static_cast<std::int32_t>(t.rfind('F')), {1, 0});
  EXPECT_EQ(f.written.section, 0);
  EXPECT_EQ(f.written.voice, 2);
  EXPECT_EQ(f.offset, 1);
  ASSERT_EQ(f.chain.size(), 3u);
  EXPECT_EQ(f.chain[0].reference, "!T02");
  EXPECT_EQ(f.chain[0].in.voice, 1);
  EXPECT_EQ(f.chain[1].reference, "!T01");
  EXPECT_EQ(f.chain[1].offset, 6);
  EXPECT_EQ(f.chain[2].reference, "!X0000");
  EXPECT_EQ(f.chain[2].in.section, 1);
  // A space that a replacement added is put at its reference.
  const auto space = song.origins[{0, 0}].Find(1, {0, 0});
  EXPECT_TRUE(space.addedSpace);
  EXPECT_EQ(space.offset, 1);
}

TEST(Check, PlacesAFailureInInsertedTextWhereItIsWrittenWithTheChain) {
  // Voice 0 inserts voice 1, whose "!T02" then inserts voice 2: its "B" fails in voice 0,
  // at note 119 + 127 + 127. It is written in voice 2, column 26.
  const std::string bytes = "Fail\r\nO7 UFF IFF !T01|!T02|IFF B\r\n";
  Song song = UnexpandedSong(bytes);
  Expand(song, 0, 0, "!T01", "!T02", {0, 1});
  Expand(song, 0, 0, "!T02", "IFF B", {0, 2});
  Expand(song, 0, 1, "!T02", "IFF B", {0, 2});
  const CheckResult r = CheckLoadedSong(bytes, song, "s.dat");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.report.substr(0, r.report.find("summary")),
            "s.dat:2:26: error: section 0, voice 0, offset 17: note number 373 is outside 0..255\n"
            "s.dat:2:26: note: B in octave 7 is note 119; the voice's transposition (\"I\") adds "
            "+127 and the global transposition (\"U\") +127\n"
            "s.dat:2:17: note: in the text inserted by \"!T02\"\n"
            "s.dat:2:12: note: in the text inserted by \"!T01\"\n");
}

TEST(Check, PlacesAFailureInTextTheMacroPassesInsertedWhereItIsWritten) {
  // Each song fails at a "B" that reaches its voice through macro references: the report
  // names the line and column where that "B" is written, then each reference that brought it,
  // innermost first, where that reference is written.
  const struct Case {
    const char* what;
    std::string bytes;
    std::string report;
  } cases[] = {
      {"a chain of \"!T\": voice 0 inserts voice 1, whose \"!T02\" inserts voice 2",
       "Fail\r\nO7 UFF IFF !T01|!T02|IFF B\r\n",
       "s.dat:2:26: error: section 0, voice 0, offset 17: note number 373 is outside 0..255\n"
       "s.dat:2:26: note: B in octave 7 is note 119; the voice's transposition (\"I\") adds +127 "
       "and the global transposition (\"U\") +127\n"
       "s.dat:2:17: note: in the text inserted by \"!T02\"\n"
       "s.dat:2:12: note: in the text inserted by \"!T01\"\n"},
      {"\"!X\" of a voice of the section before, on the next line",
       "X\r\nC|IFF B\xFE\r\nO7 UFF !x0001\r\n",
       "s.dat:2:7: error: section 1, voice 0, offset 12: note number 373 is outside 0..255\n"
       "s.dat:2:7: note: B in octave 7 is note 119; the voice's transposition (\"I\") adds +127 "
       "and the global transposition (\"U\") +127\n"
       "s.dat:3:8: note: in the text inserted by \"!X0001\"\n"},
      {"\"!X\" of a voice whose \"!T\" inserted the text",
       "X\r\nC|!T02|IFF B\xFE"
       "O7 UFF !X0001\r\n",
       "s.dat:2:12: error: section 1, voice 0, offset 13: note number 373 is outside 0..255\n"
       "s.dat:2:12: note: B in octave 7 is note 119; the voice's transposition (\"I\") adds +127 "
       "and the global transposition (\"U\") +127\n"
       "s.dat:2:3: note: in the text inserted by \"!T02\"\n"
       "s.dat:2:21: note: in the text inserted by \"!X0001\"\n"},
      {"\"!X\" of the target itself, after its own \"!T\"", "X\r\nO7 UFF !T01 !X0000|IFF B\r\n",
       // The target as "!T01" left it inserts itself (its copied "!X0000" stays).
       "s.dat:2:24: error: section 0, voice 0, offset 12: note number 373 is outside 0..255\n"
       "s.dat:2:24: note: B in octave 7 is note 119; the voice's transposition (\"I\") adds +127 "
       "and the global transposition (\"U\") +127\n"
       "s.dat:2:8: note: in the text inserted by \"!T01\"\n"},
      {"a \"!P\" paste ahead: the place is the voice, in inserted text",
       "X\r\nO7 UFF !T01 !P01|IFF B\xFE"
       "C\r\n",
       "s.dat:2:1: error: section 0, voice 0, offset 12, in text inserted by a macro: note number "
       "373 "
       "is outside 0..255\n"
       "s.dat:2:1: note: B in octave 7 is note 119; the voice's transposition (\"I\") adds +127 "
       "and the global transposition (\"U\") +127\n"},
  };
  for (const Case& c : cases) {
    const CheckResult r = CheckSong(c.bytes, "s.dat");
    EXPECT_EQ(r.exitStatus, 1) << c.what;
    // The failure and its notes (the warnings of the voices played alone follow).
    std::size_t end = r.report.find('\n') + 1;
    while (r.report.compare(end, 5, "s.dat") == 0 &&
           r.report.find(": note: ", end) < r.report.find('\n', end)) {
      end = r.report.find('\n', end) + 1;
    }
    EXPECT_EQ(r.report.substr(0, end), c.report) << c.what;
    // The check's load gives the text every other load gives.
    const Song checked = LoadSongForCheck(c.bytes);
    const Song plain = LoadSong(c.bytes);
    EXPECT_EQ(checked.voiceText, plain.voiceText) << c.what;
    EXPECT_TRUE(plain.origins.empty()) << c.what;
  }
}

// Past the size up to which the check notes where inserted text comes from, a failure in
// inserted text is placed at its voice, and the check still runs to its report.
TEST(Check, PlacesInsertedTextAtItsVoiceInAVeryLargeExpansion) {
  std::string many;
  for (int i = 0; i < 600; ++i) many += "!T02";
  const std::string bytes =
      "Large\r\nO7 UFF !T01|" + many + " IFF B|" + std::string(2000, '\'') + "\r\n";
  ASSERT_GT(LoadSong(bytes).voiceText[0][0].size(), kMaxTracedExpansionBytes);
  const CheckResult r = CheckSong(bytes, "s.dat");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(
      r.report.substr(0, r.report.find('\n') + 1),
      "s.dat:2:1: error: section 0, voice 0, offset 1203013, in text inserted by a macro: note "
      "number 373 is outside 0..255\n");
  // The cause of the failure follows; no chain does.
  EXPECT_EQ(r.report.find("note: in the text inserted"), std::string::npos);
  EXPECT_NE(r.report.find("s.dat:2:1: note: B in octave 7 is note 119"), std::string::npos);
}

TEST(SourceMap, PlacesInInsertedTextGoToTheVoiceOrItsSection) {
  const std::string bytes =
      "T\r\nc!T01|d\xFE"
      "e!P00|f\r\n";
  Song song = LoadSong(bytes);
  // As the macro passes would leave it: voice text that is not the text as written.
  song.voiceText[0][0] = "C D        ";
  const SourceMap map(bytes, &song);
  const FilePlace inVoice = map.Find({0, 0, 2});
  EXPECT_TRUE(inVoice.inserted);
  EXPECT_EQ(inVoice.column, 1);  // the start of voice 0
  const FilePlace asWritten = map.Find({0, 1, 0});
  EXPECT_FALSE(asWritten.inserted);
  EXPECT_EQ(asWritten.column, 7);
  // "!P00" pastes section 0 into section 1 ahead of its voice 1: that voice's number moves.
  const FilePlace pasted = map.Find({1, 1, 0});
  EXPECT_TRUE(pasted.inserted);
  EXPECT_EQ(pasted.column, 9);  // the start of section 1
}

}  // namespace
}  // namespace quavlo::test
