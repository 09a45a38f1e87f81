// SPDX-License-Identifier: MIT
// The C API's length of play and the stepping player's seek to a section.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "include/quavlo/quavlo.h"
#include "play/offline.h"
#include "tests/test_support.h"

namespace quavlo::test {
namespace {

// The trace lines of the player's steps from where it is to the end.
std::vector<std::string> PlayOn(quavlo_player* player) {
  std::vector<std::string> lines;
  quavlo_error e;
  while (quavlo_player_end(player) == QUAVLO_END_NONE) {
    if (quavlo_player_step(player, &e) != QUAVLO_OK) break;
    quavlo_event event;
    while (quavlo_player_next_event(player, &event)) {
      char line[512];
      quavlo_trace_line(&event, line, sizeof line);
      lines.push_back(line);
    }
  }
  return lines;
}

const char kSections[] =
    "@10 $40 L12 C E G \xFE @20 ~05 $20 (40 L12 E G > C \xFE O4 L18 C E G | @33 L18 O2 C G";

TEST(Length, IsTheTimeOfTheEndOrNoneWithinTheBound) {
  const SongPtr song = Load(SongBytes(kSections));
  std::int64_t ms = 0;
  quavlo_error e;
  ASSERT_EQ(quavlo_song_length_ms(song.get(), nullptr, &ms, &e), QUAVLO_OK) << e.message;
  EXPECT_EQ(ms, RecordSong(LoadSong(SongBytes(kSections))).end.at.ms);
  EXPECT_GT(ms, 0);
  quavlo_play_options o;
  quavlo_play_options_init(&o);
  o.from_section = 2;
  std::int64_t from = 0;
  ASSERT_EQ(quavlo_song_length_ms(song.get(), &o, &from, &e), QUAVLO_OK);
  EXPECT_LT(from, ms);
  o.from_section = 7;
  EXPECT_EQ(quavlo_song_length_ms(song.get(), &o, &from, &e), QUAVLO_ERROR_ARGUMENT);
  EXPECT_EQ(from, -1);
  EXPECT_STREQ(e.message, "from_section 7: the song's sections are 0 to 2");

  const SongPtr endless = Load(SongBytes("T01 LFF ,FF"));
  ASSERT_EQ(quavlo_song_length_ms(endless.get(), nullptr, &ms, &e), QUAVLO_OK);
  EXPECT_EQ(ms, -1);
  // A tick limit ends play as a stop does: that is its length.
  o.from_section = -1;
  o.tick_limit = 50;
  ASSERT_EQ(quavlo_song_length_ms(endless.get(), &o, &ms, &e), QUAVLO_OK);
  PlayOptions limited;
  limited.tickLimit = 50;
  EXPECT_EQ(ms, RecordSong(LoadSong(SongBytes("T01 LFF ,FF")), limited).end.at.ms);
  EXPECT_EQ(quavlo_song_length_ms(song.get(), nullptr, nullptr, &e), QUAVLO_ERROR_ARGUMENT);
  EXPECT_EQ(quavlo_song_length_ms(nullptr, nullptr, &ms, &e), QUAVLO_ERROR_ARGUMENT);
}

// A seek plays on as a player made with that start section: during play, at its end, and
// with the other controls kept.
TEST(PlayerSeek, PlaysOnAsAPlayerMadeFromTheSection) {
  const SongPtr song = Load(SongBytes(kSections));
  for (const int section : {0, 1, 2}) {
    for (const int steps : {0, 1, 30, 100000}) {
      SCOPED_TRACE("section " + std::to_string(section) + " after " + std::to_string(steps));
      quavlo_play_options o;
      quavlo_play_options_init(&o);
      o.mute = 2;  // voice 1
      const PlayerPtr p = NewPlayer(song.get(), &o);
      quavlo_error e;
      for (int i = 0; i < steps && quavlo_player_end(p.get()) == QUAVLO_END_NONE; ++i) {
        quavlo_player_step(p.get(), &e);
      }
      ASSERT_EQ(quavlo_player_seek_section(p.get(), section, &e), QUAVLO_OK) << e.message;
      EXPECT_EQ(quavlo_player_pass(p.get()), -1);
      EXPECT_EQ(quavlo_player_end(p.get()), QUAVLO_END_NONE);
      quavlo_event left;
      EXPECT_EQ(quavlo_player_next_event(p.get(), &left), 0);
      o.from_section = section;
      const PlayerPtr fresh = NewPlayer(song.get(), &o);
      const std::vector<std::string> expected = PlayOn(fresh.get());
      EXPECT_GT(expected.size(), 64u);  // the start-up and more
      EXPECT_EQ(PlayOn(p.get()), expected);
    }
  }
  const PlayerPtr p = NewPlayer(song.get());
  quavlo_error e;
  EXPECT_EQ(quavlo_player_seek_section(p.get(), 3, &e), QUAVLO_ERROR_ARGUMENT);
  EXPECT_STREQ(e.message, "section 3: the song's sections are 0 to 2");
  EXPECT_EQ(quavlo_player_seek_section(nullptr, 0, &e), QUAVLO_ERROR_ARGUMENT);
}

// From the player's own callback a seek is refused and play goes on.
TEST(PlayerSeek, IsRefusedFromItsOwnCallback) {
  const SongPtr song = Load(SongBytes(kSections));
  const PlayerPtr p = NewPlayer(song.get());
  struct Seen {
    quavlo_player* player;
    quavlo_status status = QUAVLO_OK;
  } seen{p.get()};
  quavlo_player_set_callback(
      p.get(),
      [](void* user, const quavlo_event*) {
        auto* s = static_cast<Seen*>(user);
        if (s->status == QUAVLO_OK) s->status = quavlo_player_seek_section(s->player, 1, nullptr);
      },
      &seen);
  quavlo_error e;
  EXPECT_EQ(quavlo_player_run(p.get(), &e), QUAVLO_OK);
  EXPECT_EQ(seen.status, QUAVLO_ERROR_STATE);
  EXPECT_EQ(quavlo_player_end(p.get()), QUAVLO_END_FINISHED);
}

}  // namespace
}  // namespace quavlo::test
