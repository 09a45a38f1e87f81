// SPDX-License-Identifier: MIT
// The tempo table: the choices for a tempo in beats per minute, against a search of every
// tempo and quarter length.
#include "tools/tempo_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quavlo {
namespace {

int TickOf(int tempo) {
  return (573 + tempo - 1) / tempo;
}

TEST(TempoTable, GivesTheChoicesOfKnownTempos) {
  const struct {
    double bpm;
    TempoChoice nearest, straight, triplets;
  } cases[] = {
      // 96: T17 with 25 ticks is exact but divides into halves only; T73 is as exact, finer.
      {96, {0x73, 5, 125}, {0x60, 6, 104}, {0x2D, 13, 48}},
      {100, {0x73, 5, 120}, {0x73, 5, 120}, {0x73, 5, 120}},
      {120, {0x90, 4, 125}, {0x52, 7, 72}, {0x52, 7, 72}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bpm);
    const TempoRow row = TempoRowFor(c.bpm);
    for (const auto& [got, want] :
         {std::pair{row.nearest, c.nearest}, std::pair{row.straight, c.straight},
          std::pair{row.triplets, c.triplets}}) {
      EXPECT_EQ(got.tempo, want.tempo);
      EXPECT_EQ(got.tickMs, want.tickMs);
      EXPECT_EQ(got.quarter, want.quarter);
    }
  }
  EXPECT_EQ(BpmText(0x60, 104), "96.15");
}

// No tempo and quarter of at most 127 ticks comes nearer than the choice, and none as near
// has a finer tick; each choice's tempo is the lowest of its tick.
TEST(TempoTable, NoChoiceIsBeatenByAnyTempoAndQuarter) {
  for (double bpm = 30; bpm <= 300; bpm += 1.5) {
    SCOPED_TRACE(bpm);
    const TempoRow row = TempoRowFor(bpm);
    for (const auto& [choice, multiple] :
         {std::pair{row.nearest, 1}, std::pair{row.straight, 8}, std::pair{row.triplets, 24}}) {
      ASSERT_GT(choice.tempo, 0);
      EXPECT_EQ(TickOf(choice.tempo), choice.tickMs);
      EXPECT_TRUE(choice.tempo == 1 || TickOf(choice.tempo - 1) != choice.tickMs);
      EXPECT_EQ(choice.quarter % multiple, 0);
      const double error = std::fabs(choice.Bpm() - bpm);
      for (int t = 1; t <= 255; ++t) {
        for (int q = multiple; q <= 127; q += multiple) {
          const double e = std::fabs(60000.0 / (TickOf(t) * q) - bpm);
          EXPECT_FALSE(e < error - 1e-9) << "T" << t << " L" << q;
          EXPECT_FALSE(std::fabs(e - error) < 1e-9 && q > choice.quarter) << "T" << t << " L" << q;
        }
      }
    }
  }
}

TEST(TempoTable, NamesTheNoteValuesThatAreWholeTicks) {
  EXPECT_EQ(ExactNoteValues(25), "half");
  EXPECT_EQ(ExactNoteValues(104),
            "half, dotted quarter, eighth, dotted eighth, sixteenth, dotted sixteenth, "
            "thirty-second");
  EXPECT_EQ(ExactNoteValues(12),
            "half, dotted quarter, eighth, triplet eighth, dotted eighth, sixteenth, triplet "
            "sixteenth");
}

}  // namespace
}  // namespace quavlo
