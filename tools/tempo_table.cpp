// SPDX-License-Identifier: MIT
// Tempos in beats per minute, found on the tick lengths that the tempos make.
#include "tools/tempo_table.h"

#include <cmath>
#include <cstdio>

#include "play/play_loop.h"

namespace quavlo {

namespace {

// A half note fits one "L" (255 ticks at most).
constexpr int kMaxQuarter = 127;

// The lowest tempo of each tick length, indexed by the tick.
std::vector<int> LowestTempos() {
  std::vector<int> lowest(574, 0);
  for (int t = 255; t >= 1; --t) lowest[static_cast<std::size_t>(TickPeriodMs(t))] = t;
  return lowest;
}

TempoChoice Nearest(double bpm, int multiple) {
  static const std::vector<int> lowest = LowestTempos();
  TempoChoice best;
  double bestError = 0;
  for (int ms = 1; ms <= 573; ++ms) {
    const int tempo = lowest[static_cast<std::size_t>(ms)];
    if (tempo == 0) continue;
    const double exact = 60000.0 / (bpm * ms);
    for (const double q :
         {std::floor(exact / multiple) * multiple, std::ceil(exact / multiple) * multiple}) {
      if (q < multiple || q > kMaxQuarter) continue;
      const TempoChoice c{tempo, ms, static_cast<int>(q)};
      const double error = std::fabs(c.Bpm() - bpm);
      // Among choices as near, the finest tick (the longest quarter).
      if (best.tempo == 0 || error < bestError - 1e-9 ||
          (error < bestError + 1e-9 && c.quarter > best.quarter)) {
        best = c;
        bestError = error;
      }
    }
  }
  return best;
}

std::string Hex2(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", v);
  return buf;
}

std::string ChoiceText(const TempoChoice& c) {
  if (c.tempo == 0) return "none within one \"L\"";
  // Appended piece by piece: mingw's GCC 12 at -O3 takes a literal plus a temporary string
  // for an overlapping copy (-Wrestrict).
  std::string text = "T";
  text += Hex2(c.tempo);
  text += " (" + std::to_string(c.tickMs) + " ms ticks), quarter L";
  text += Hex2(c.quarter);
  text += " (" + std::to_string(c.quarter) + " ticks): ";
  text += BpmText(c.tempo, c.quarter);
  text += " per minute; exact: ";
  text += ExactNoteValues(c.quarter);
  return text;
}

}  // namespace

std::string BpmText(int tempo, int quarter) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f",
                60000.0 / (static_cast<double>(TickPeriodMs(tempo)) * quarter));
  return buf;
}

std::vector<int> TickLengths() {
  std::vector<int> out;
  const std::vector<int> lowest = LowestTempos();
  for (std::size_t ms = 1; ms < lowest.size(); ++ms) {
    if (lowest[ms] != 0) out.push_back(static_cast<int>(ms));
  }
  return out;
}

TempoRow TempoRowFor(double bpm) {
  return TempoRow{bpm, Nearest(bpm, 1), Nearest(bpm, 8), Nearest(bpm, 24)};
}

std::string ExactNoteValues(int quarter) {
  // Each value as a fraction of the quarter: numerator, denominator.
  struct Value {
    const char* name;
    int num;
    int den;
  };
  static constexpr Value kValues[] = {
      {"half", 2, 1},
      {"dotted quarter", 3, 2},
      {"eighth", 1, 2},
      {"triplet eighth", 1, 3},
      {"dotted eighth", 3, 4},
      {"sixteenth", 1, 4},
      {"triplet sixteenth", 1, 6},
      {"dotted sixteenth", 3, 8},
      {"thirty-second", 1, 8},
  };
  std::string out;
  for (const Value& v : kValues) {
    if (quarter * v.num % v.den != 0) continue;
    if (!out.empty()) out += ", ";
    out += v.name;
  }
  return out;
}

std::string TempoTableText(double bpm) {
  const TempoRow row = TempoRowFor(bpm);
  char head[64];
  std::snprintf(head, sizeof head, "%g beats per minute (a quarter note a beat):\n", bpm);
  std::string out = head;
  out += "  nearest:         " + ChoiceText(row.nearest) + "\n";
  out += "  to sixteenths:   " + ChoiceText(row.straight) + "\n";
  out += "  with triplets:   " + ChoiceText(row.triplets) + "\n";
  return out;
}

}  // namespace quavlo
