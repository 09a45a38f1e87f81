// SPDX-License-Identifier: MIT
// Tempos in beats per minute: the "T" and the quarter's "L" that come nearest, and which note
// values are a whole number of ticks there.
#pragma once

#include <string>
#include <vector>

namespace quavlo {

// A tempo and a quarter note's length in ticks.
struct TempoChoice {
  int tempo = 0;    // the "T" value: the lowest of those that make the tick
  int tickMs = 0;   // the tick it makes (573 / tempo ms, rounded up)
  int quarter = 0;  // ticks a quarter note, 1 to 127 (so that a half is one "L")
  double Bpm() const { return 60000.0 / (tickMs * quarter); }
};

// For one tempo in beats per minute: the nearest choice of all, the nearest whose quarter
// divides down to dotted sixteenths (a multiple of 8 ticks), and the nearest that takes
// triplets too (a multiple of 24). Among choices equally near, the finest tick: the longest
// quarter, up to 127 ticks so that a half note is one "L".
struct TempoRow {
  double bpm = 0;
  TempoChoice nearest;
  TempoChoice straight;
  TempoChoice triplets;
};
TempoRow TempoRowFor(double bpm);

// The note values that are a whole number of ticks when a quarter lasts `quarter` ticks, from
// the half down ("half, dotted quarter, eighth, ..."); the half always is.
std::string ExactNoteValues(int quarter);

// The lines that --tempo-table prints for a tempo in beats per minute.
std::string TempoTableText(double bpm);

// The tick lengths that tempos make, in ms, shortest first.
std::vector<int> TickLengths();

// The beats per minute of a quarter of `quarter` ticks at `tempo`, as "96.15".
std::string BpmText(int tempo, int quarter);

}  // namespace quavlo
