// SPDX-License-Identifier: MIT
// --roll: a song drawn as a piano roll in SVG.
#include "tools/piano_roll.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstdio>

#include "play/text_escape.h"

namespace quavlo {

// Pairs the note-ons and note-offs of a recording into notes with a start and an end, then writes
// them as one SVG string. RenderPianoRoll gets its notes from CollectNotes, takes the key range
// and the set of voices from them, and fixes the scale and size before it writes any text. The
// elements are then appended in painting order, because SVG draws later elements over earlier
// ones: key rows, time grid, marks, notes, frame and legend. The small helpers between the two
// turn numbers, times, keys and text into strings.
std::vector<RollNote> CollectNotes(const Recording& rec, std::size_t limit, std::size_t* total) {
  std::vector<RollNote> notes;
  std::size_t count = 0;
  // Index into notes of the sounding key; -1 when none is, or the note was past the limit.
  std::array<std::array<int, 128>, 16> open;
  // Index 0 is a real note, so the table has to start at -1.
  for (auto& ch : open) ch.fill(-1);
  std::array<int, 16> sounding{};  // keys of each channel with an index in open
  // Sets the end through an index, as push_back may move the notes in memory. A key without an
  // index is left alone, so a stray note-off does nothing.
  auto close = [&](std::uint32_t ch, std::uint32_t key, std::int64_t ms) {
    int& i = open[ch][key];
    if (i < 0) return;
    notes[static_cast<std::size_t>(i)].endMs = ms;
    i = -1;
    --sounding[ch];
  };
  // Stops as soon as the channel's count reaches 0, so a silent channel costs no scan of its 128
  // keys.
  auto closeAll = [&](std::uint32_t ch, std::int64_t ms) {
    for (std::uint32_t k = 0; k < 128 && sounding[ch] > 0; ++k) close(ch, k, ms);
  };
  for (const RecordedMessage& m : rec.messages) {
    if (!FitsMidi(m.packed)) continue;
    // The status is the lowest byte, then the two data bytes: 0x643C90 is a note-on (9) on channel
    // 0, key 60, velocity 100.
    const auto u = static_cast<std::uint32_t>(m.packed);
    const std::uint32_t kind = (u >> 4) & 0xF;
    const std::uint32_t ch = u & 0xF;
    const std::uint32_t d1 = (u >> 8) & 0x7F;
    const std::uint32_t d2 = (u >> 16) & 0x7F;
    if (kind == 0x9 && d2 > 0) {
      // A repeated note-on ends the earlier note first, even when the new one is past the limit.
      close(ch, d1, m.ms);
      // Notes past the limit are still counted, but their key keeps -1, so their note-off changes
      // nothing.
      if (count++ >= limit) continue;
      open[ch][d1] = static_cast<int>(notes.size());
      ++sounding[ch];
      notes.push_back(
          {m.ms, m.ms, static_cast<int>(d1), static_cast<int>(ch), static_cast<int>(d2), m.voice});
    } else if (kind == 0x8 || kind == 0x9) {
      close(ch, d1, m.ms);
    } else if (kind == 0xB && (d1 == 120 || d1 >= 123)) {
      // Controllers 120 and 123 to 127 silence a channel in MIDI; 121 and 122 leave its notes
      // sounding.
      closeAll(ch, m.ms);
    }
  }
  // Notes still on have endMs equal to their start until here; they end with the play.
  for (std::uint32_t ch = 0; ch < 16; ++ch) closeAll(ch, rec.end.at.ms);
  if (total) *total = count;
  return notes;
}

namespace {

constexpr const char* kNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                    "F#", "G",  "G#", "A",  "A#", "B"};

bool IsBlackKey(int note) {
  const int s = note % 12;
  return s == 1 || s == 3 || s == 6 || s == 8 || s == 10;
}

// Octaves as the song writes them: note = semitone + 12 * (octave + 2).
std::string NoteName(int note) {
  // Note 60 gives 60 % 12 = 0 and 60 / 12 - 2 = 3, so C3; note 0 is C-2.
  return std::string(kNames[note % 12]) + std::to_string(note / 12 - 2);
}

std::string TimeText(double seconds, bool tenths) {
  const auto whole = static_cast<long long>(seconds);
  char buf[32];
  if (tenths) {
    // The minutes are taken off and the fraction kept: 65.3 seconds becomes 1:05.3.
    std::snprintf(buf, sizeof buf, "%lld:%04.1f", whole / 60,
                  seconds - static_cast<double>(whole / 60 * 60));
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", whole / 60, whole % 60);
  }
  return buf;
}

// Text for an SVG document: the XML specials escaped, the controls XML forbids dropped.
std::string Xml(std::string_view utf8) {
  std::string out;
  for (char c : utf8) {
    // Unsigned, so that the bytes of a multi-byte UTF-8 character, 0x80 and up, pass the test
    // below where char is signed.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        if (u >= 0x20 || c == '\t') out += c;
    }
  }
  return out;
}

std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string VoiceColour(int voice) {
  // Steps of about the golden angle keep neighbouring voices apart in hue: voice 3 gives 412.5 -
  // 360 = 52.5 degrees.
  const double hue = std::fmod(voice * 137.508, 360.0);
  return "hsl(" + Num(hue) + ",70%,42%)";
}

}  // namespace

std::string RenderPianoRoll(const Recording& rec, std::size_t* leftOut) {
  std::size_t total = 0;
  const std::vector<RollNote> notes = CollectNotes(rec, kMaxRollNotes, &total);
  if (leftOut) *leftOut = total - notes.size();
  // The bounds start crossed, so the first note sets both.
  int lo = 127;
  int hi = 0;
  std::bitset<64> voices;
  for (const RollNote& n : notes) {
    lo = std::min(lo, n.note);
    hi = std::max(hi, n.note);
    // This set picks both the colour rules and the legend entries. The range test matters because
    // bitset::set throws beyond 63.
    if (n.voice >= 0 && n.voice < 64) voices.set(static_cast<std::size_t>(n.voice));
  }
  // Without notes the bounds would stay crossed and the row count come out negative; this gives
  // rows 55 to 83 after the widening below.
  if (notes.empty()) {
    lo = 57;
    hi = 81;
  }
  lo = std::max(0, lo - 2);
  hi = std::min(127, hi + 2);

  // At least a millisecond, as the scale divides by it.
  const double seconds = std::max<double>(static_cast<double>(rec.end.at.ms) / 1000.0, 0.001);
  // About 12,000 pixels whatever the length, within 8 and 120 pixels a second; a short song
  // still gets about 1,000.
  const double pps = std::clamp(12000.0 / seconds, 8.0, std::max(120.0, 1000.0 / seconds));
  const double rowH = hi - lo > 72 ? 6.0 : 8.0;
  const double left = 64;
  const double top = 60;
  // A song of 200 seconds gets 60 pixels a second and 12,000 in all; one of 2 seconds gets 500 and
  // 1,000 in all.
  const double plotW = seconds * pps;
  const double plotH = (hi - lo + 1) * rowH;
  const double width = std::max(left + plotW + 24, 480.0);
  const int legendPerRow = std::max(1, static_cast<int>((width - left) / 110));
  // Rounded up: 7 voices at 3 to a row take (7 + 2) / 3 = 3 rows.
  const auto legendRows =
      static_cast<int>((voices.count() + static_cast<std::size_t>(legendPerRow) - 1) /
                       static_cast<std::size_t>(legendPerRow));
  // The 36 pixels hold the time labels and the gap above the legend; they go with the offsets 14
  // and 30 used below.
  const double height = top + plotH + 36 + 18.0 * legendRows + 8;
  auto x = [&](std::int64_t ms) { return left + static_cast<double>(ms) / 1000.0 * pps; };
  // SVG counts y downwards, so the highest key gets the top row.
  auto y = [&](int note) { return top + (hi - note) * rowH; };

  std::string svg;
  svg.reserve(4096 + notes.size() * 160);
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(width) + "\" height=\"" +
         Num(height) + "\" viewBox=\"0 0 " + Num(width) + ' ' + Num(height) + "\">\n";
  svg +=
      "<style>text{font-family:sans-serif;font-size:10px;fill:#222}"
      ".w{fill:#fbfbfb}.b{fill:#e6e6e6}.g{stroke:#ccc;stroke-width:0.5}"
      ".s{stroke:#333;stroke-width:1;stroke-dasharray:4 3}.t{stroke:#d2691e;stroke-width:1}"
      ".tt{fill:#d2691e;font-size:9px}.k{font-size:" +
      Num(rowH - 1) + "px;text-anchor:end}";
  for (int v = 0; v < 64; ++v) {
    if (voices[static_cast<std::size_t>(v)]) {
      svg += ".v" + std::to_string(v) + "{fill:" + VoiceColour(v) + "}";
    }
  }
  svg += "</style>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
  // The title is converted before it is escaped, since the document declares UTF-8.
  svg += "<text x=\"8\" y=\"16\" style=\"font-size:13px;font-weight:bold\">" +
         Xml(Cp1252ToUtf8(rec.title)) + "</text>\n";

  // The pitch axis: a row per key, the black keys shaded, every row named.
  svg += "<g>\n";
  for (int n = lo; n <= hi; ++n) {
    svg += "<rect class=\"" + std::string(IsBlackKey(n) ? "b" : "w") + "\" x=\"" + Num(left) +
           "\" y=\"" + Num(y(n)) + "\" width=\"" + Num(plotW) + "\" height=\"" + Num(rowH) + "\"/>";
    svg += "<text class=\"k\" x=\"" + Num(left - 4) + "\" y=\"" + Num(y(n) + rowH - 1) + "\">" +
           Xml(NoteName(n)) + "</text>\n";
  }
  svg += "</g>\n";

  // The time axis: a grid line at least 70 pixels apart.
  double step = 600;
  // The steps must ascend, as the first wide enough wins: at 60 pixels a second, 1 s is too narrow
  // and 2 s gives 120. With at least 8 pixels a second, 10 s always fits.
  for (double s : {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0}) {
    if (s * pps >= 70) {
      step = s;
      break;
    }
  }
  svg += "<g>\n";
  for (int i = 0; i * step <= seconds; ++i) {
    // Multiplied rather than summed, so rounding errors do not build up along the axis.
    const double t = i * step;
    const double gx = left + t * pps;
    svg += "<line class=\"g\" x1=\"" + Num(gx) + "\" y1=\"" + Num(top) + "\" x2=\"" + Num(gx) +
           "\" y2=\"" + Num(top + plotH) + "\"/>";
    svg += "<text x=\"" + Num(gx) + "\" y=\"" + Num(top + plotH + 14) +
           "\" text-anchor=\"middle\">" + TimeText(t, step < 1) + "</text>\n";
  }
  svg += "</g>\n";

  // Sections and tempo changes, labelled where there is room.
  svg += "<g>\n";
  // Far enough left that the first mark always gets its label.
  double lastLabel = -1e9;
  for (const RecordedMark& m : rec.sections) {
    const double sx = x(m.ms);
    svg += "<line class=\"s\" x1=\"" + Num(sx) + "\" y1=\"" + Num(top - 16) + "\" x2=\"" + Num(sx) +
           "\" y2=\"" + Num(top + plotH) + "\"/>";
    // Measured from the last label, not the last mark: of marks at 100, 120 and 130 pixels, the
    // first and third are labelled. The line is drawn either way.
    if (sx - lastLabel >= 28) {
      svg += "<text x=\"" + Num(sx + 2) + "\" y=\"" + Num(top - 6) + "\">\xC2\xA7" +
             std::to_string(m.value) + "</text>";
      lastLabel = sx;
    }
    svg += '\n';
  }
  // Tempo labels stand in a row of their own above the sections, so their spacing starts afresh.
  lastLabel = -1e9;
  for (const RecordedMark& m : rec.tempos) {
    const double tx = x(m.ms);
    svg += "<line class=\"t\" x1=\"" + Num(tx) + "\" y1=\"" + Num(top - 34) + "\" x2=\"" + Num(tx) +
           "\" y2=\"" + Num(top - 20) + "\"/>";
    if (tx - lastLabel >= 48) {
      svg += "<text class=\"tt\" x=\"" + Num(tx + 2) + "\" y=\"" + Num(top - 24) + "\">tempo " +
             std::to_string(m.value) + "</text>";
      lastLabel = tx;
    }
    svg += '\n';
  }
  svg += "</g>\n";

  // The notes, each with its details on hover while there are not too many.
  const bool titles = notes.size() <= 20000;
  svg += "<g>\n";
  for (const RollNote& n : notes) {
    // At least a pixel wide, so that a note of no length still shows.
    const double w = std::max(1.0, static_cast<double>(n.endMs - n.startMs) / 1000.0 * pps);
    svg += "<rect class=\"v" + std::to_string(n.voice) + "\" x=\"" + Num(x(n.startMs)) + "\" y=\"" +
           Num(y(n.note) + 0.5) + "\" width=\"" + Num(w) + "\" height=\"" + Num(rowH - 1) + "\"";
    if (titles) {
      svg += "><title>voice " + std::to_string(n.voice) + ", channel " + std::to_string(n.channel) +
             ": " + NoteName(n.note) + " (" + std::to_string(n.note) + "), " +
             TimeText(static_cast<double>(n.startMs) / 1000.0, true) + " to " +
             TimeText(static_cast<double>(n.endMs) / 1000.0, true) + "</title></rect>\n";
    } else {
      svg += "/>\n";
    }
  }
  svg += "</g>\n";
  svg += "<rect x=\"" + Num(left) + "\" y=\"" + Num(top) + "\" width=\"" + Num(plotW) +
         "\" height=\"" + Num(plotH) + "\" fill=\"none\" stroke=\"#888\"/>\n";

  // The legend: one swatch per voice.
  int k = 0;
  for (int v = 0; v < 64; ++v) {
    if (!voices[static_cast<std::size_t>(v)]) continue;
    // k counts only the voices present: with 3 to a row, k = 4 lands in the second column of the
    // second row.
    const double lx = left + (k % legendPerRow) * 110.0;
    const double ly = top + plotH + 30 + (k / legendPerRow) * 18.0;
    svg += "<rect class=\"v" + std::to_string(v) + "\" x=\"" + Num(lx) + "\" y=\"" + Num(ly) +
           "\" width=\"12\" height=\"10\"/><text x=\"" + Num(lx + 16) + "\" y=\"" + Num(ly + 9) +
           "\">voice " + std::to_string(v) + "</text>\n";
    ++k;
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace quavlo
