// SPDX-License-Identifier: MIT
// The C API of include/quavlo/quavlo.h: errors with their place, a player stepped pass by pass
// (its events against the golden traces), the controls, the stop, the check's records, the
// export and render bytes against the core's, and the load warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "include/quavlo/quavlo.h"
#include "play/offline.h"
#include "play/trace.h"
#include "tests/test_support.h"
#include "tools/check.h"
#include "tools/export_midi.h"
#include "tools/render.h"

namespace quavlo::test {
namespace {

namespace fs = std::filesystem;

struct CheckFree {
  void operator()(quavlo_check* c) const { quavlo_check_free(c); }
};
using CheckPtr = std::unique_ptr<quavlo_check, CheckFree>;

std::string LineOf(const quavlo_event& e) {
  std::string line(quavlo_trace_line(&e, nullptr, 0) + 1, '\0');
  quavlo_trace_line(&e, line.data(), line.size());
  line.pop_back();
  return line;
}

// The trace lines of the events of the last pass, pulled.
std::vector<std::string> Pull(quavlo_player* player) {
  std::vector<std::string> lines;
  quavlo_event e;
  while (quavlo_player_next_event(player, &e)) lines.push_back(LineOf(e));
  return lines;
}

// The whole trace of a player, stepped and pulled pass by pass.
std::vector<std::string> StepTrace(quavlo_player* player) {
  std::vector<std::string> lines;
  quavlo_error error;
  while (quavlo_player_end(player) == QUAVLO_END_NONE) {
    const quavlo_status s = quavlo_player_step(player, &error);
    EXPECT_TRUE(s == QUAVLO_OK || s == QUAVLO_ERROR_SONG) << error.message;
    for (std::string& l : Pull(player)) lines.push_back(std::move(l));
  }
  return lines;
}

// The library's version is the header's, in each of its forms.
TEST(CApi, VersionAndCapabilities) {
  EXPECT_STREQ(quavlo_version(), "0.2.0");
  EXPECT_EQ(quavlo_version_number(), 200);
  EXPECT_EQ(QUAVLO_VERSION_NUMBER, 200);
  static_assert(QUAVLO_VERSION_MAJOR == 0 && QUAVLO_VERSION_MINOR == 2 &&
                QUAVLO_VERSION_PATCH == 0);
  static_assert(QUAVLO_VERSION_AT_LEAST(0, 2, 0) && QUAVLO_VERSION_AT_LEAST(0, 1, 9) &&
                QUAVLO_VERSION_AT_LEAST(0, 0, 0));
  static_assert(!QUAVLO_VERSION_AT_LEAST(0, 2, 1) && !QUAVLO_VERSION_AT_LEAST(0, 3, 0) &&
                !QUAVLO_VERSION_AT_LEAST(1, 0, 0));
#ifdef QUAVLO_WITH_SYNTH
  EXPECT_EQ(quavlo_has_synth(), 1);
#endif
}

// Each load failure: the program's message, the reason, the file line and column, the place.
TEST(CApi, LoadErrorsCarryTheProgramsMessageAndThePlace) {
  struct Case {
    std::string bytes;
    std::string message;
    std::string reason;
    int line, column, section, voice;
  };
  const std::vector<Case> cases = {
      {"", "the file is empty: a song needs a title line and song text",
       "the file is empty: a song needs a title line and song text", -1, -1, -1, -1},
      {"Title only\r\n", "the file holds only a title line: the song text is missing",
       "the file holds only a title line: the song text is missing", -1, -1, -1, -1},
      // Voice 1 of section 1 starts at column 7 of line 2.
      {"T\r\na|b\xFEx|a!T04|b\r\n",
       "section 1, voice 1: \"!T04\" names voice 4, but the section has only 3 voices",
       "\"!T04\" names voice 4, but the section has only 3 voices", 2, 7, 1, 1},
      {"T\r\n" + std::string(256, '\xFE') + "\r\n",
       "the song has 257 sections; at most 256 are allowed",
       "the song has 257 sections; at most 256 are allowed", -1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    quavlo_song* song = reinterpret_cast<quavlo_song*>(1);
    quavlo_error e;
    EXPECT_EQ(quavlo_song_load(c.bytes.data(), c.bytes.size(), &song, &e), QUAVLO_ERROR_SONG);
    EXPECT_EQ(song, nullptr);
    EXPECT_EQ(e.status, QUAVLO_ERROR_SONG);
    EXPECT_EQ(std::string(e.message), c.message);
    EXPECT_EQ(std::string(e.reason), c.reason);
    EXPECT_EQ(e.line, c.line) << c.message;
    EXPECT_EQ(e.column, c.column) << c.message;
    EXPECT_EQ(e.section, c.section) << c.message;
    EXPECT_EQ(e.voice, c.voice) << c.message;
    EXPECT_EQ(e.offset, -1) << c.message;
  }
}

TEST(CApi, NullArgumentsAreRefused) {
  quavlo_error e;
  EXPECT_EQ(quavlo_song_load("x", 1, nullptr, &e), QUAVLO_ERROR_ARGUMENT);
  EXPECT_STREQ(e.message, "song is NULL");
  quavlo_song* song = nullptr;
  EXPECT_EQ(quavlo_song_load(nullptr, 3, &song, &e), QUAVLO_ERROR_ARGUMENT);
  quavlo_player* player = nullptr;
  EXPECT_EQ(quavlo_player_new(nullptr, nullptr, &player, &e), QUAVLO_ERROR_ARGUMENT);
  EXPECT_EQ(quavlo_player_step(nullptr, nullptr), QUAVLO_ERROR_ARGUMENT);
  quavlo_output* out = nullptr;
  EXPECT_EQ(quavlo_export_smf(nullptr, nullptr, &out, &e), QUAVLO_ERROR_ARGUMENT);
  EXPECT_EQ(out, nullptr);
  quavlo_song_free(nullptr);
  quavlo_player_free(nullptr);
  quavlo_output_free(nullptr);
  quavlo_check_free(nullptr);
}

// A failure of play: the step that fails hands out its end event and returns the error with
// the place in the file (the "B" of voice 1 at line 3, column 14).
TEST(CApi, APlayFailureNamesItsPlaceInTheFile) {
  const SongPtr song = Load("Fail\r\nC D|\r\n  O7 UFF IFF B\r\n");
  const PlayerPtr player = NewPlayer(song.get());
  quavlo_error e;
  ASSERT_EQ(quavlo_player_step(player.get(), &e), QUAVLO_OK);  // the start-up
  EXPECT_EQ(Pull(player.get()).size(), 64u);
  ASSERT_EQ(quavlo_player_step(player.get(), &e), QUAVLO_ERROR_SONG);
  EXPECT_STREQ(e.message, "section 0, voice 1, offset 11: note number 373 is outside 0..255");
  EXPECT_STREQ(e.reason, "note number 373 is outside 0..255");
  EXPECT_EQ(e.line, 3);
  EXPECT_EQ(e.column, 14);
  EXPECT_EQ(e.section, 0);
  EXPECT_EQ(e.voice, 1);
  EXPECT_EQ(e.offset, 11);
  const std::vector<std::string> lines = Pull(player.get());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "1 0 end failure section 0, voice 1, offset 11: note number 373 is outside 0..255");
  EXPECT_EQ(quavlo_player_end(player.get()), QUAVLO_END_FAILURE);
  // The song's failure ends play; the player itself is sound.
  EXPECT_EQ(quavlo_player_step(player.get(), &e), QUAVLO_ERROR_STATE);
  EXPECT_STREQ(e.message, "play has ended");
  EXPECT_EQ(quavlo_player_stop(player.get(), &e), QUAVLO_OK);
  EXPECT_EQ(quavlo_player_run(player.get(), &e), QUAVLO_ERROR_STATE);
  EXPECT_STREQ(e.message, "play has ended");
  EXPECT_EQ(quavlo_player_end(player.get()), QUAVLO_END_FAILURE);
}

// Tick by tick: the pass, the time the next pass is due and the tick period after each tick
// (a "T" sets the tempo from that tick's wait on), and the events of each pass.
TEST(CApi, StepsAPassAtATimeWithThePeriodAfterEachTick) {
  // Tempo 60 (10 ms), then "T" 191 (3 ms) on the third tick, with the second note.
  const SongPtr song = Load(SongBytes("L02 C TBF D E"));
  const PlayerPtr player = NewPlayer(song.get());
  quavlo_player* p = player.get();
  EXPECT_EQ(quavlo_player_pass(p), -1);
  EXPECT_EQ(quavlo_player_time_ms(p), 0);
  EXPECT_EQ(quavlo_player_tick_period_ms(p), 10);
  ASSERT_EQ(quavlo_player_step(p, nullptr), QUAVLO_OK);
  EXPECT_EQ(quavlo_player_pass(p), 0);
  EXPECT_EQ(quavlo_player_time_ms(p), 0);
  EXPECT_EQ(quavlo_player_tick_period_ms(p), 10);
  const std::vector<std::string> startUp = Pull(p);
  EXPECT_EQ(startUp, StartUpLines());

  struct After {
    std::int64_t pass, nextMs, period;
  };
  std::vector<After> seen;
  std::vector<std::string> all = startUp;
  while (quavlo_player_end(p) == QUAVLO_END_NONE) {
    ASSERT_EQ(quavlo_player_step(p, nullptr), QUAVLO_OK);
    seen.push_back(
        {quavlo_player_pass(p), quavlo_player_time_ms(p), quavlo_player_tick_period_ms(p)});
    for (std::string& l : Pull(p)) all.push_back(std::move(l));
  }
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].pass, 1);
  EXPECT_EQ(seen[0].nextMs, 10);
  EXPECT_EQ(seen[0].period, 10);
  EXPECT_EQ(seen[1].nextMs, 20);
  EXPECT_EQ(seen[2].pass, 3);
  EXPECT_EQ(seen[2].nextMs, 23);
  EXPECT_EQ(seen[2].period, 3);
  EXPECT_EQ(quavlo_player_end(p), QUAVLO_END_FINISHED);
  // The same lines as the trace of the core.
  EXPECT_EQ(CompareTraces(Trace(SongBytes("L02 C TBF D E")), all), "");
}

// Before the first step the tick period is the start tempo's, whatever the song does later:
// here the silent run of section 0 sets tempo 191 (3 ms), which the first step makes current.
TEST(CApi, TheTickPeriodBeforeTheFirstStepIsTheStartTempos) {
  const SongPtr song = Load("From\r\nTBF L02 C D\r\n\xFE\r\nL04 E F\r\n");
  quavlo_play_options o;
  quavlo_play_options_init(&o);
  o.from_section = 1;
  const PlayerPtr player = NewPlayer(song.get(), &o);
  EXPECT_EQ(quavlo_player_pass(player.get()), -1);
  EXPECT_EQ(quavlo_player_tick_period_ms(player.get()), 10);
  ASSERT_EQ(quavlo_player_step(player.get(), nullptr), QUAVLO_OK);
  EXPECT_EQ(quavlo_player_pass(player.get()), 0);
  EXPECT_EQ(quavlo_player_tick_period_ms(player.get()), 3);
}

// Every golden song, stepped pass by pass with the pull call, gives its golden trace.
TEST(CApi, EveryGoldenSongSteppedGivesItsTrace) {
  std::size_t songs = 0;
  for (const auto& entry : fs::recursive_directory_iterator(QUAVLO_GOLDEN_DIR)) {
    if (entry.path().extension() != ".dat") continue;
    fs::path args = entry.path();
    args.replace_extension(".args");
    quavlo_play_options o;
    quavlo_play_options_init(&o);
    if (fs::exists(args)) {
      const std::string text = ReadAll(args);
      ASSERT_EQ(text.rfind("--ticks ", 0), 0u) << args;
      o.tick_limit = std::stoi(text.substr(8));
    }
    fs::path expected = entry.path();
    expected.replace_extension(".trace");
    const std::string bytes = ReadAll(entry.path());
    quavlo_song* raw = nullptr;
    quavlo_error e;
    std::vector<std::string> lines;
    if (quavlo_song_load(bytes.data(), bytes.size(), &raw, &e) != QUAVLO_OK) {
      lines.push_back("0 0 end failure " + std::string(e.message));
    } else {
      const SongPtr song(raw);
      lines = StepTrace(NewPlayer(song.get(), &o).get());
    }
    EXPECT_EQ(CompareTraces(SplitLines(ReadAll(expected)), lines), "") << entry.path();
    ++songs;
  }
  EXPECT_GE(songs, 20u);
}

// The callback takes the events as they come; the pull queue then stays empty.
TEST(CApi, TheCallbackTakesEveryEventInOrder) {
  const std::string bytes = SongBytes("L02 C D !MHI* E");
  const SongPtr song = Load(bytes);
  const PlayerPtr player = NewPlayer(song.get());
  std::vector<std::string> lines;
  quavlo_player_set_callback(
      player.get(),
      [](void* user, const quavlo_event* e) {
        static_cast<std::vector<std::string>*>(user)->push_back(LineOf(*e));
      },
      &lines);
  ASSERT_EQ(quavlo_player_run(player.get(), nullptr), QUAVLO_OK);
  quavlo_event e;
  EXPECT_EQ(quavlo_player_next_event(player.get(), &e), 0);
  EXPECT_EQ(CompareTraces(Trace(bytes), lines), "");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "5 40 message HI"), lines.end());
}

// The controls give what the core's controls give; those that do not fit the song are
// refused with the program's message.
TEST(CApi, ControlsPlayAsTheCoresControls) {
  const std::string bytes = SongBytes("C1 D1 | E1 F1\xFE G1 | A1\xFE B1 | C2");
  const SongPtr song = Load(bytes);
  const Song core = LoadSong(bytes);
  struct Case {
    int from, to;
    std::uint64_t mute, solo;
    std::int32_t ticks;
  };
  for (const Case& c : std::vector<Case>{{1, -1, 0, 0, 0},
                                         {-1, 1, 0, 0, 0},
                                         {1, 1, 1, 0, 0},
                                         {-1, -1, 0, 2, 0},
                                         {0, 2, 0, 0, 3}}) {
    quavlo_play_options o;
    quavlo_play_options_init(&o);
    o.from_section = c.from;
    o.to_section = c.to;
    o.mute = c.mute;
    o.solo = c.solo;
    o.tick_limit = c.ticks;
    std::vector<std::string> got;
    for (const std::string& l : StepTrace(NewPlayer(song.get(), &o).get())) {
      if (l.find(" end ") == std::string::npos) got.push_back(l);
    }
    PlayOptions p;
    if (c.from >= 0) p.fromSection = c.from;
    if (c.to >= 0) p.toSection = c.to;
    p.muted = std::bitset<64>(c.mute);
    if (c.solo) p.muted |= ~std::bitset<64>(c.solo);
    if (c.ticks) p.tickLimit = c.ticks;
    const Recording rec = RecordSong(core, p);
    std::vector<std::string> expected;
    // The recording has no passes: compare times, bytes and the count.
    for (const RecordedMessage& m : rec.messages) {
      const auto u = static_cast<std::uint32_t>(m.packed);
      expected.push_back(std::to_string(m.ms) + ' ' + std::to_string(u & 0xFF) + ' ' +
                         std::to_string((u >> 8) & 0xFF) + ' ' + std::to_string((u >> 16) & 0xFF));
    }
    for (std::string& l : got) l = l.substr(l.find(' ') + 1);
    EXPECT_EQ(got, expected) << "from " << c.from << " to " << c.to << " mute " << c.mute
                             << " solo " << c.solo;
  }

  quavlo_play_options bad;
  quavlo_play_options_init(&bad);
  bad.from_section = 3;
  quavlo_player* player = nullptr;
  quavlo_error e;
  EXPECT_EQ(quavlo_player_new(song.get(), &bad, &player, &e), QUAVLO_ERROR_ARGUMENT);
  EXPECT_STREQ(e.message, "from_section 3: the song's sections are 0 to 2");
  bad.from_section = 2;
  bad.to_section = 1;
  EXPECT_EQ(quavlo_player_new(song.get(), &bad, &player, &e), QUAVLO_ERROR_ARGUMENT);
  EXPECT_STREQ(e.message, "to_section 1 comes before from_section 2");
  quavlo_output* out = nullptr;
  EXPECT_EQ(quavlo_export_smf(song.get(), &bad, &out, &e), QUAVLO_ERROR_ARGUMENT);
  EXPECT_EQ(out, nullptr);
}

// A stop ends play after the last pass: every channel silenced at its time, then the end.
// Where each voice reads, pass by pass, as a place in the file: across line ends, into the
// next section, in text a macro inserted, and nothing once a voice has read all its text.
TEST(CApi, VoicePlacesFollowTheReadingPositions) {
  const SongPtr song = Load("Where\r\nL02 C D\r\nE | L03 F\r\n\xFE\r\n!T01 | L01 A\r\n");
  const PlayerPtr player = NewPlayer(song.get());
  struct Want {
    int result, line, column;
  };
  // after each pass: {voice 0, voice 1}
  // after each pass: {voice 0, voice 1}; a length of 2 and 3 ticks, then 1 in section 1
  const std::vector<std::vector<Want>> want = {
      {{1, 2, 1}, {1, 3, 5}},   // the start-up: both at their first character
      {{1, 2, 6}, {1, 3, 10}},  // C sounds; F, the last note of voice 1, too
      {{1, 2, 6}, {1, 3, 10}},
      {{1, 3, 1}, {1, 3, 10}},  // D sounds: next is E, across the line end
      {{1, 3, 1}, {0, 0, 0}},   // voice 1 has finished the section
      {{1, 3, 2}, {0, 0, 0}},   // E on line 3
      {{1, 3, 2}, {0, 0, 0}},
      {{2, 5, 1}, {1, 5, 8}},  // section 1: voice 0 is the copy "!T01" inserted
  };
  quavlo_error error;
  for (std::size_t pass = 0; pass < want.size(); ++pass) {
    ASSERT_EQ(quavlo_player_step(player.get(), &error), QUAVLO_OK) << error.message;
    for (int v = 0; v < 2; ++v) {
      int line = 0;
      int column = 0;
      const int result = quavlo_player_voice_place(player.get(), v, &line, &column);
      const Want& w = want[pass][static_cast<std::size_t>(v)];
      EXPECT_EQ(result, w.result) << "pass " << pass << ", voice " << v;
      if (result) {
        EXPECT_EQ(line, w.line) << "pass " << pass << ", voice " << v;
        EXPECT_EQ(column, w.column) << "pass " << pass << ", voice " << v;
      }
    }
  }
  int line = 0;
  int column = 0;
  EXPECT_EQ(quavlo_player_voice_place(player.get(), 64, &line, &column), 0);
  EXPECT_EQ(quavlo_player_voice_place(nullptr, 0, &line, &column), 0);
}

TEST(CApi, StopEndsPlayAfterTheLastPass) {
  const SongPtr song = Load(SongBytes("LFF C ,FF"));  // plays for 18 hours
  const PlayerPtr player = NewPlayer(song.get());
  for (int i = 0; i < 4; ++i) ASSERT_EQ(quavlo_player_step(player.get(), nullptr), QUAVLO_OK);
  ASSERT_EQ(quavlo_player_stop(player.get(), nullptr), QUAVLO_OK);
  std::vector<std::string> lines = Pull(player.get());
  ASSERT_EQ(lines.size(), 49u);
  EXPECT_EQ(lines.back(), "3 30 end stopped");
  lines.pop_back();
  EXPECT_EQ(lines, SilenceLines(3, 30));
  EXPECT_EQ(quavlo_player_end(player.get()), QUAVLO_END_STOPPED);
  EXPECT_EQ(quavlo_player_stop(player.get(), nullptr), QUAVLO_OK);  // nothing more
  EXPECT_EQ(quavlo_player_step(player.get(), nullptr), QUAVLO_ERROR_STATE);
}

// The player holds the song: the handle may go first.
TEST(CApi, APlayerOutlivesItsSongHandle) {
  const std::string bytes = SongBytes("C1 D1");
  SongPtr song = Load(bytes);
  const PlayerPtr player = NewPlayer(song.get());
  song.reset();
  EXPECT_EQ(CompareTraces(Trace(bytes), StepTrace(player.get())), "");
}

TEST(CApi, CheckGivesTheMistakesFoundBeforePlayFirst) {
  const std::string bytes = "T\r\nC LZZ D | O7 UFF IFF B\r\n";
  quavlo_check* raw = nullptr;
  ASSERT_EQ(quavlo_check_song(bytes.data(), bytes.size(), "s.dat", &raw, nullptr), QUAVLO_OK);
  const CheckPtr check(raw);
  EXPECT_EQ(quavlo_check_fails(check.get()), 1);
  ASSERT_EQ(quavlo_check_count(check.get()), 3u);  // the finding, the failure and its cause
  const quavlo_diagnostic* found = quavlo_check_diagnostic(check.get(), 0);
  EXPECT_EQ(found->severity, QUAVLO_SEVERITY_WARNING);
  EXPECT_EQ(found->line, 2);
  EXPECT_EQ(found->column, 4);
  EXPECT_EQ(found->offset, 3);
  EXPECT_EQ(std::string(found->message).rfind("\"Z\" in \"LZZ\" is not a hex digit", 0), 0u);
  EXPECT_EQ(quavlo_check_diagnostic(check.get(), 1)->severity, QUAVLO_SEVERITY_ERROR);
  EXPECT_EQ(quavlo_check_diagnostic(check.get(), 2)->severity, QUAVLO_SEVERITY_NOTE);
}

TEST(CApi, CheckGivesItsFindingsAsRecords) {
  const std::string bytes = "Broken\r\nL0C O4 C D (C8 E\r\n  O7 UFF IFF B | !P05 G\r\n";
  quavlo_check* raw = nullptr;
  ASSERT_EQ(quavlo_check_song(bytes.data(), bytes.size(), "song.dat", &raw, nullptr), QUAVLO_OK);
  const CheckPtr check(raw);
  EXPECT_EQ(quavlo_check_fails(check.get()), 1);
  struct Expected {
    quavlo_severity severity;
    int line, column, section, voice, offset;
    const char* message;
  };
  const std::vector<Expected> expected = {
      {QUAVLO_SEVERITY_ERROR, 3, 14, 0, 0, 29, "note number 373 is outside 0..255"},
      // the cause of the failure, at its place
      {QUAVLO_SEVERITY_NOTE, 3, 14, -1, -1, -1,
       "B in octave 7 is note 119; the voice's transposition (\"I\") adds +127 and the global "
       "transposition (\"U\") +127"},
      {QUAVLO_SEVERITY_WARNING, 2, 12, 0, 0, 11,
       "control change 0 = 200 on channel 0: MIDI cannot carry a value above 127, so the "
       "message is dropped"},
      {QUAVLO_SEVERITY_WARNING, 3, 18, 0, 1, 0,
       "the reference \"!P05\" was not replaced (the song has 1 section, 00): it stays in the "
       "text and is read as commands"},
  };
  ASSERT_EQ(quavlo_check_count(check.get()), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const quavlo_diagnostic* d = quavlo_check_diagnostic(check.get(), i);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->severity, expected[i].severity) << i;
    EXPECT_EQ(d->line, expected[i].line) << i;
    EXPECT_EQ(d->column, expected[i].column) << i;
    EXPECT_EQ(d->section, expected[i].section) << i;
    EXPECT_EQ(d->voice, expected[i].voice) << i;
    EXPECT_EQ(d->offset, expected[i].offset) << i;
    EXPECT_STREQ(d->message, expected[i].message) << i;
  }
  EXPECT_EQ(quavlo_check_diagnostic(check.get(), expected.size()), nullptr);
  const CheckResult core = CheckSong(bytes, "song.dat");
  EXPECT_EQ(std::string(quavlo_check_report(check.get())), core.report);
  EXPECT_EQ(std::string(quavlo_check_summary(check.get())),
            core.report.substr(core.report.find("summary of song.dat:")));
}

// A reference chain: the note of each reference is a record of its own, after the finding.
TEST(CApi, CheckRecordsTheReferenceChainAsNotes) {
  const std::string bytes = SongBytes("O7 UFF IFF !T01 | B");
  quavlo_check* raw = nullptr;
  ASSERT_EQ(quavlo_check_song(bytes.data(), bytes.size(), nullptr, &raw, nullptr), QUAVLO_OK);
  const CheckPtr check(raw);
  ASSERT_EQ(quavlo_check_count(check.get()), 3u);  // the failure, its cause, the reference
  EXPECT_EQ(quavlo_check_diagnostic(check.get(), 1)->severity, QUAVLO_SEVERITY_NOTE);
  const quavlo_diagnostic* note = quavlo_check_diagnostic(check.get(), 2);
  EXPECT_EQ(note->severity, QUAVLO_SEVERITY_NOTE);
  EXPECT_STREQ(note->message, "in the text inserted by \"!T01\"");
  EXPECT_EQ(note->line, 2);
  EXPECT_EQ(note->column, 12);
  EXPECT_EQ(note->section, -1);
  EXPECT_EQ(std::string(quavlo_check_report(check.get())), CheckSong(bytes, "song").report);
}

TEST(CApi, ExportGivesTheCoresMidiFileBytes) {
  // A note above 127 (left out of the file), a "!M" text, a muted voice and two sections.
  const std::string bytes = SongBytes("L01 C O7 I94 C !MHI* D | L01 E \xFE F");
  const SongPtr song = Load(bytes);
  quavlo_play_options o;
  quavlo_play_options_init(&o);
  o.from_section = 0;
  o.mute = 2;
  quavlo_output* raw = nullptr;
  quavlo_error e;
  ASSERT_EQ(quavlo_export_smf(song.get(), &o, &raw, &e), QUAVLO_OK) << e.message;
  const OutputPtr out(raw);
  PlayOptions p;
  p.fromSection = 0;
  p.muted = 2;
  const SmfFile smf = EncodeSmf(RecordSong(LoadSong(bytes), p));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out->data), out->size), smf.bytes);
  EXPECT_EQ(out->left_out, smf.dropped);
  EXPECT_GT(out->left_out, 0u);
  EXPECT_EQ(out->end, QUAVLO_END_FINISHED);
  EXPECT_STREQ(out->bound, "");
}

// Options and render settings of a host built against an older, smaller struct: the fields
// past its size keep their defaults whatever the memory there holds; a size that is not set
// is refused.
TEST(CApi, SizedStructsTakeOnlyTheFieldsTheirSizeHolds) {
  const SongPtr song = Load(SongBytes("L02 C D E F"));
  auto endOf = [&](const quavlo_play_options* o) {
    quavlo_output* raw = nullptr;
    quavlo_error e;
    const quavlo_status status = quavlo_roll_svg(song.get(), o, &raw, &e);
    const OutputPtr out(raw);
    return status == QUAVLO_OK ? std::string(quavlo_end_kind_name(out->end)) : e.message;
  };
  quavlo_play_options o;
  quavlo_play_options_init(&o);
  EXPECT_EQ(o.size, sizeof(quavlo_play_options));
  o.tick_limit = 2;
  EXPECT_EQ(endOf(&o), "limit");
  o.size = offsetof(quavlo_play_options, tick_limit);  // a struct without the tick limit
  EXPECT_EQ(endOf(&o), "finished");
  o.tick_limit = -5;
  EXPECT_EQ(endOf(&o), "finished");
  o.size = sizeof(quavlo_play_options);
  EXPECT_EQ(endOf(&o), "tick_limit -5 is below 0");
  o.size = 0;
  EXPECT_EQ(endOf(&o), "options->size is not set (quavlo_play_options_init sets it)");

#ifdef QUAVLO_WITH_SYNTH
  quavlo_render_settings r;
  quavlo_render_settings_init(&r);
  EXPECT_EQ(r.size, sizeof(quavlo_render_settings));
  r.soundfont = "/nonexistent.sf2";
  r.tail_seconds = -1;  // past the size below: the default instead
  r.size = offsetof(quavlo_render_settings, tail_seconds);
  quavlo_output* out = nullptr;
  quavlo_error e;
  EXPECT_EQ(quavlo_render_pcm(song.get(), nullptr, &r, &out, &e), QUAVLO_ERROR_RENDER);
  EXPECT_STREQ(e.message, "cannot read the soundfont /nonexistent.sf2");
  r.size = sizeof(quavlo_render_settings);
  EXPECT_EQ(quavlo_render_pcm(song.get(), nullptr, &r, &out, &e), QUAVLO_ERROR_ARGUMENT);
  EXPECT_STREQ(e.message, "tail_seconds is outside 0 to 600");
  r.size = 3;
  EXPECT_EQ(quavlo_render_pcm(song.get(), nullptr, &r, &out, &e), QUAVLO_ERROR_ARGUMENT);
  EXPECT_STREQ(e.message, "settings->size is not set (quavlo_render_settings_init sets it)");
  EXPECT_EQ(out, nullptr);
#endif
}

// The settings choose the format and the division; a caller built against a smaller struct
// gets the defaults for the fields it lacks, and settings out of range fail.
TEST(CApi, ExportSettingsChooseFormatAndDivision) {
  const std::string bytes = SongBytes("L18 C D E | @1 L0C F G A");
  const SongPtr song = Load(bytes);
  const Recording rec = RecordSong(LoadSong(bytes));
  auto exported = [&](const quavlo_smf_settings* settings) {
    quavlo_output* raw = nullptr;
    quavlo_error e;
    const quavlo_status status = quavlo_export_smf_ex(song.get(), nullptr, settings, &raw, &e);
    const OutputPtr out(raw);
    if (status != QUAVLO_OK) return "error " + std::to_string(status) + ": " + e.message;
    return std::string(reinterpret_cast<const char*>(out->data), out->size);
  };
  quavlo_smf_settings s;
  quavlo_smf_settings_init(&s);
  EXPECT_EQ(s.size, sizeof(quavlo_smf_settings));
  EXPECT_EQ(exported(&s), EncodeSmf(rec).bytes);
  EXPECT_EQ(exported(nullptr), EncodeSmf(rec).bytes);
  s.format = 0;
  s.division = 96;
  EXPECT_EQ(exported(&s), EncodeSmf(rec, {0, 96}).bytes);
  // A struct without the beat: its division is one MIDI tick a tick of play, as it was.
  s.size = offsetof(quavlo_smf_settings, beat);
  EXPECT_EQ(exported(&s), EncodeSmf(rec, {0, 96, 96}).bytes);
  s.size = offsetof(quavlo_smf_settings, division);  // a struct without the division
  EXPECT_EQ(exported(&s), EncodeSmf(rec, {0, 0}).bytes);
  s.size = sizeof(quavlo_smf_settings);
  s.division = 480;
  s.beat = 24;
  s.time_numerator = 3;
  EXPECT_EQ(exported(&s), EncodeSmf(rec, {0, 480, 24, 3, 4}).bytes);
  s.time_numerator = 0;
  for (const auto& [format, division, beat, error] : {
           std::tuple{2, 0, 0, "error 2: format 2 is not 0 or 1"},
           std::tuple{1, 32768, 0, "error 2: division 32768 is outside 1 to 32767 (0: chosen)"},
           std::tuple{1, 0, 32768, "error 2: beat 32768 is outside 1 to 32767 (0: found)"},
           std::tuple{1, 480, 1678,
                      "error 2: a beat of 1678 ticks a quarter note does not fit: the "
                      "song's slowest tick lasts 10 ms, which makes a quarter note of 16780000 "
                      "microseconds, and a MIDI tempo holds at most 16777215; this song takes "
                      "at most 1677"},
       }) {
    s.format = format;
    s.division = division;
    s.beat = beat;
    EXPECT_EQ(exported(&s), error);
  }
  s.beat = 0;
  s.time_denominator = 3;
  EXPECT_EQ(exported(&s),
            "error 2: time signature 0/3 is not 1 to 255 beats a bar of 1, 2, 4, 8, 16 or 32");
  s.time_denominator = 4;
  s.size = 0;
  EXPECT_EQ(exported(&s), "error 2: settings->size is not set (quavlo_smf_settings_init sets it)");
}

// Written through the callback, the file is the one held in memory, in both formats: here of
// tracks longer than a block, with a channel the file leaves out (channel 5 gets only the
// start-up and the end). A callback that fails ends the export.
TEST(CApi, ExportWrittenInPiecesIsTheFileInMemory) {
  const SongPtr song = Load(SongBytes("L01 " + std::string(30000, 'C') + " | @2 L03 " +
                                      std::string(10000, 'E') + " | @9 L05 C D E"));
  for (int format : {1, 0}) {
    quavlo_smf_settings s;
    quavlo_smf_settings_init(&s);
    s.format = format;
    quavlo_output* raw = nullptr;
    ASSERT_EQ(quavlo_export_smf_ex(song.get(), nullptr, &s, &raw, nullptr), QUAVLO_OK);
    const OutputPtr whole(raw);
    std::string pieces;
    auto write = [](void* user, std::uint64_t at, const void* bytes, std::size_t n) {
      auto& file = *static_cast<std::string*>(user);
      if (file.size() < at + n) file.resize(at + n);
      std::memcpy(file.data() + at, bytes, n);
      return 0;
    };
    ASSERT_EQ(quavlo_export_smf_write(song.get(), nullptr, &s, write, &pieces, &raw, nullptr),
              QUAVLO_OK);
    const OutputPtr written(raw);
    EXPECT_EQ(written->data, nullptr);
    EXPECT_EQ(written->size, whole->size);
    EXPECT_GT(whole->size, 3u << 16);
    EXPECT_EQ(pieces, std::string(reinterpret_cast<const char*>(whole->data), whole->size))
        << "format " << format;
    auto fail = [](void*, std::uint64_t, const void*, std::size_t) { return 1; };
    quavlo_error e;
    EXPECT_EQ(quavlo_export_smf_write(song.get(), nullptr, &s, fail, nullptr, &raw, &e),
              QUAVLO_ERROR_WRITE);
    EXPECT_EQ(raw, nullptr);
  }
}

// The offline bound ends play as a limit and says why; a newer player's song ends there.
TEST(CApi, OfflineOutputsSayHowPlayEnded) {
  quavlo_output* raw = nullptr;
  const SongPtr endless = Load(SongBytes("T01 LFF ,FF"));
  ASSERT_EQ(quavlo_roll_svg(endless.get(), nullptr, &raw, nullptr), QUAVLO_OK);
  OutputPtr out(raw);
  EXPECT_EQ(out->end, QUAVLO_END_LIMIT);
  EXPECT_STREQ(out->bound, "the song does not end within an hour of play");
  EXPECT_NE(std::string(reinterpret_cast<const char*>(out->data), out->size).find("<svg "),
            std::string::npos);

  const SongPtr newer = Load(SongBytes("C1 Y06 D1"));
  ASSERT_EQ(quavlo_export_smf(newer.get(), nullptr, &raw, nullptr), QUAVLO_OK);
  out.reset(raw);
  EXPECT_EQ(out->end, QUAVLO_END_NEWER_VERSION);

  const SongPtr failing = Load("Fail\r\nC D|\r\n  O7 UFF IFF B\r\n");
  quavlo_error e;
  EXPECT_EQ(quavlo_export_smf(failing.get(), nullptr, &raw, &e), QUAVLO_ERROR_SONG);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(e.line, 3);
  EXPECT_EQ(e.column, 14);
}

TEST(CApi, RenderGivesTheWavFilesSamples) {
  quavlo_render_settings settings;
  quavlo_render_settings_init(&settings);
  EXPECT_EQ(settings.sample_rate, 44100);
  const SongPtr song = Load(SongBytes("C4 E4 G4"));
  quavlo_output* raw = nullptr;
  quavlo_error e;
  if (!quavlo_has_synth()) {
    EXPECT_EQ(quavlo_render_pcm(song.get(), nullptr, &settings, &raw, &e),
              QUAVLO_ERROR_UNSUPPORTED);
    return;
  }
  settings.soundfont = "/nonexistent.sf2";
  EXPECT_EQ(quavlo_render_pcm(song.get(), nullptr, &settings, &raw, &e), QUAVLO_ERROR_RENDER);
  EXPECT_STREQ(e.message, "cannot read the soundfont /nonexistent.sf2");
  settings.soundfont = nullptr;
  settings.sample_rate = 100;
  EXPECT_EQ(quavlo_render_pcm(song.get(), nullptr, &settings, &raw, &e), QUAVLO_ERROR_ARGUMENT);
#ifdef QUAVLO_WITH_SYNTH
  if (FindSoundfont("").empty()) GTEST_SKIP() << "no soundfont installed";
  settings.sample_rate = 22050;
  settings.tail_seconds = 0.5;
  ASSERT_EQ(quavlo_render_pcm(song.get(), nullptr, &settings, &raw, &e), QUAVLO_OK) << e.message;
  const OutputPtr out(raw);
  // The frames of play, then half a second of tail.
  const Recording rec = RecordSong(LoadSong(SongBytes("C4 E4 G4")));
  EXPECT_EQ(out->sample_rate, 22050);
  EXPECT_EQ(out->frames, static_cast<std::size_t>((rec.end.at.ms * 22050 + 500) / 1000 + 11025));
  EXPECT_EQ(out->frames * 4, out->size);
  const auto* samples = reinterpret_cast<const std::int16_t*>(out->data);
  std::int16_t peak = 0;
  for (std::size_t i = 0; i < 2 * out->frames; ++i) {
    peak = std::max<std::int16_t>(peak, static_cast<std::int16_t>(std::abs(samples[i])));
  }
  EXPECT_NEAR(peak, 0.891 * 32767, 2);  // the level: the peak at -1 dBFS
#endif
}

// The load's warnings come with the song, each with its place in the file.
TEST(CApi, TheSongCarriesTheWarningsOfItsLoading) {
  const std::string bytes = std::string("W\r\nC1 !P05 D1\r\nE\0F \xC3\xBE G", 23) + "\r\n";
  const SongPtr song = Load(bytes);
  EXPECT_STREQ(quavlo_song_title(song.get()), "W");
  EXPECT_EQ(quavlo_song_section_count(song.get()), 1);
  ASSERT_EQ(quavlo_song_warning_count(song.get()), 3u);
  const quavlo_diagnostic* nul = quavlo_song_warning(song.get(), 0);
  EXPECT_STREQ(nul->message,
               "the file holds a NUL byte at offset 16: it looks binary (or UTF-16); its bytes "
               "are read as song text");
  EXPECT_EQ(nul->line, 3);
  EXPECT_EQ(nul->column, 2);
  const quavlo_diagnostic* utf8 = quavlo_song_warning(song.get(), 1);
  EXPECT_EQ(utf8->line, 3);
  EXPECT_EQ(utf8->column, 5);
  const quavlo_diagnostic* ref = quavlo_song_warning(song.get(), 2);
  EXPECT_EQ(ref->severity, QUAVLO_SEVERITY_WARNING);
  EXPECT_STREQ(ref->message,
               "the reference \"!P05\" was not replaced (the song has 1 section, 00): it stays in "
               "the text and is read as commands");
  EXPECT_EQ(ref->line, 2);
  EXPECT_EQ(ref->column, 4);
  EXPECT_EQ(ref->section, 0);
  EXPECT_EQ(ref->voice, 0);
  EXPECT_EQ(ref->offset, 3);
  EXPECT_EQ(quavlo_song_warning(song.get(), 3), nullptr);
}

// Files as editors save them: LF line ends where no CR is, the UTF-8 mark, UTF-8 on request;
// the separator saved in UTF-8 is a file warning, and text without a Windows-1252 form fails
// at its line and column.
TEST(CApi, LoadsTheFilesOfAnyEditor) {
  const std::string thorn = "T\r\nC \xC3\xBE D\r\n";
  const struct Case {
    const char* what;
    std::string bytes;
    quavlo_encoding encoding;
    quavlo_status status;
    int sections;
    std::size_t fileWarnings;
    int line;  // of the file warning or the error
    int column;
  } cases[] = {
      {"LF without a CR", "T\nC\xFE\nD\n", QUAVLO_ENCODING_AUTO, QUAVLO_OK, 2, 0, -1, -1},
      {"a lone LF beside CR", "T\r\nC\n\xFE D\r\n", QUAVLO_ENCODING_AUTO, QUAVLO_OK, 2, 0, -1, -1},
      {"UTF-8 read as Windows-1252", thorn, QUAVLO_ENCODING_AUTO, QUAVLO_OK, 1, 1, 2, 3},
      {"UTF-8 on request", thorn, QUAVLO_ENCODING_UTF8, QUAVLO_OK, 2, 0, -1, -1},
      {"the UTF-8 mark", "\xEF\xBB\xBF" + thorn, QUAVLO_ENCODING_AUTO, QUAVLO_OK, 2, 0, -1, -1},
      {"no Windows-1252 form", "\xEF\xBB\xBFT\r\nC \xE2\x99\xAA D\r\n", QUAVLO_ENCODING_AUTO,
       QUAVLO_ERROR_SONG, 0, 0, 2, 3},
      {"not UTF-8", "T\r\nC \xFE D\r\n", QUAVLO_ENCODING_UTF8, QUAVLO_ERROR_SONG, 0, 0, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quavlo_song* raw = nullptr;
    quavlo_error error;
    ASSERT_EQ(quavlo_song_load_encoded(c.bytes.data(), c.bytes.size(), c.encoding, &raw, &error),
              c.status)
        << error.message;
    const SongPtr song(raw);
    if (c.status != QUAVLO_OK) {
      EXPECT_EQ(song, nullptr);
      EXPECT_EQ(error.line, c.line);
      EXPECT_EQ(error.column, c.column);
      EXPECT_EQ(error.section, -1);
      continue;
    }
    EXPECT_EQ(quavlo_song_section_count(song.get()), c.sections);
    ASSERT_EQ(quavlo_song_file_warning_count(song.get()), c.fileWarnings);
    if (c.fileWarnings == 0) continue;
    const quavlo_diagnostic* w = quavlo_song_file_warning(song.get(), 0);
    EXPECT_EQ(w->line, c.line);
    EXPECT_EQ(w->column, c.column);
    // Among the load warnings too, and the check reports it at the same place.
    ASSERT_EQ(quavlo_song_warning_count(song.get()), 1u);
    EXPECT_STREQ(quavlo_song_warning(song.get(), 0)->message, w->message);
    EXPECT_EQ(quavlo_song_file_warning(song.get(), 1), nullptr);
  }
  quavlo_check* raw = nullptr;
  ASSERT_EQ(quavlo_check_song_encoded(thorn.data(), thorn.size(), QUAVLO_ENCODING_UTF8, "s.dat",
                                      &raw, nullptr),
            QUAVLO_OK);
  const std::unique_ptr<quavlo_check, CheckFree> check(raw);
  EXPECT_NE(
      std::string(quavlo_check_summary(check.get())).find("  sections: 2 (voices in each: 1 1)\n"),
      std::string::npos);
}

// quavlo_error_lines: the lines the program prints, placed through the macros as the check
// places them; counted as snprintf counts.
TEST(CApi, ErrorLinesHaveTheChecksFormAndChain) {
  const std::string bytes = "X\r\nC|IFF B\xFE\r\nO7 UFF !x0001\r\n";
  const std::string expected =
      "s.dat:2:7: error: section 1, voice 0, offset 12: note number 373 is outside 0..255\n"
      "s.dat:2:7: note: B in octave 7 is note 119; the voice's transposition (\"I\") adds +127 "
      "and the global transposition (\"U\") +127\n"
      "s.dat:3:8: note: in the text inserted by \"!X0001\"\n";
  const SongPtr song = Load(bytes);
  const PlayerPtr player = NewPlayer(song.get());
  quavlo_error error;
  ASSERT_EQ(quavlo_player_run(player.get(), &error), QUAVLO_ERROR_SONG);
  char buffer[512];
  EXPECT_EQ(quavlo_error_lines(song.get(), &error, "s.dat", buffer, sizeof buffer),
            expected.size());
  EXPECT_EQ(buffer, expected);
  EXPECT_EQ(quavlo_error_lines(song.get(), &error, "s.dat", buffer, 10), expected.size());
  EXPECT_STREQ(buffer, expected.substr(0, 9).c_str());
  // The check's first records are the same lines.
  quavlo_check* raw = nullptr;
  ASSERT_EQ(quavlo_check_song(bytes.data(), bytes.size(), "s.dat", &raw, nullptr), QUAVLO_OK);
  const std::unique_ptr<quavlo_check, CheckFree> check(raw);
  EXPECT_EQ(std::string(quavlo_check_report(check.get())).substr(0, expected.size()), expected);
  // A failure of loading has no song: its line and column are the error's.
  const std::string marked = "\xEF\xBB\xBFT\r\nC \xE2\x99\xAA D\r\n";
  quavlo_song* none = nullptr;
  ASSERT_EQ(quavlo_song_load(marked.data(), marked.size(), &none, &error), QUAVLO_ERROR_SONG);
  quavlo_error_lines(nullptr, &error, "m.dat", buffer, sizeof buffer);
  EXPECT_STREQ(
      buffer,
      "m.dat:2:3: error: the character U+266A (\"\xE2\x99\xAA\") has no Windows-1252 form, "
      "and song text is Windows-1252\n");
  const std::string title = "Title only\r\n";
  ASSERT_EQ(quavlo_song_load(title.data(), title.size(), &none, &error), QUAVLO_ERROR_SONG);
  quavlo_error_lines(nullptr, &error, "t.dat", buffer, sizeof buffer);
  EXPECT_STREQ(buffer,
               "t.dat: error: the file holds only a title line: the song text is missing\n");
}

// quavlo_trace_line counts as snprintf does: a short buffer gets the start, the return value
// the whole length.
TEST(CApi, TraceLinesOfAnyLength) {
  const std::string text(1000, 'A');
  quavlo_event e{};
  e.kind = QUAVLO_EVENT_TEXT;
  e.pass = 3;
  e.ms = 20;
  e.text = text.c_str();
  e.text_size = text.size();
  char small[8];
  EXPECT_EQ(quavlo_trace_line(&e, small, sizeof small), 1000u + 13u);
  EXPECT_STREQ(small, "3 20 me");
  EXPECT_EQ(LineOf(e), "3 20 message " + text);
  e.kind = QUAVLO_EVENT_END;
  e.end = QUAVLO_END_LIMIT;
  e.text_size = 0;
  EXPECT_EQ(LineOf(e), "3 20 end limit");
}

// A message's line made in a room of a short line (the trace's own path: tables and the
// "PASS MS" of the line before) is the line TraceLine makes, for every byte value and for
// passes and times that change in either part alone.
TEST(CApi, ShortMessageLinesAreTheTraceLines) {
  // Passes are counted in 64 bits: the pass after 2147483647 is 2147483648.
  static_assert(std::is_same_v<decltype(quavlo_event::pass), std::int64_t>);
  static_assert(std::is_same_v<decltype(quavlo_player_pass(nullptr)), std::int64_t>);
  static_assert(std::is_same_v<decltype(Stamp::pass), std::int64_t>);
  const struct {
    std::int64_t pass;
    std::int64_t ms;
  } stamps[] = {{0, 0},
                {1, 0},
                {1, 9},
                {2, 9},
                {2, 9},
                {1, 9},
                {2147483647, 9223372036854775807},
                {2147483648, 21474836480},
                {INT64_MAX, INT64_MAX},
                {INT64_MIN, INT64_MIN},
                {10, 100},
                {100, 100}};
  char room[64];
  for (const auto& at : stamps) {
    for (int byte = 0; byte < 256; ++byte) {
      quavlo_event e{};
      e.kind = QUAVLO_EVENT_MESSAGE;
      e.pass = at.pass;
      e.ms = at.ms;
      e.status = static_cast<std::uint8_t>(byte);
      e.data1 = static_cast<std::uint8_t>(255 - byte);
      e.data2 = static_cast<std::uint8_t>(byte * 7);
      const std::string expected =
          TraceLine({at.pass, at.ms}, e.status + e.data1 * 256 + e.data2 * 65536);
      ASSERT_EQ(quavlo_trace_line(&e, room, sizeof room), expected.size());
      ASSERT_EQ(std::string(room), expected);
    }
  }
}

}  // namespace
}  // namespace quavlo::test
