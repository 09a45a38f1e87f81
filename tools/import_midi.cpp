// SPDX-License-Identifier: MIT
// --import: a Standard MIDI File as a song.
#include "tools/import_midi.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <tuple>
#include <vector>

#include "song/song_file.h"

namespace quavlo {

namespace {

constexpr int kMostTickMs = 40;  // a longer tick blurs a sixteenth note at 120 per minute
constexpr int kNoteVoices = 63;  // voices 1 to 63; voice 0 keeps time and sends controllers
constexpr int kLineWidth = 78;

// The largest tempo that gives the tick (the one the guide's tables name), or 0 for none.
int TempoForTick(int tickMs) {
  for (int t = 255; t >= 1; --t) {
    if (TickOfTempo(t) == tickMs) return t;
  }
  return 0;
}

// A command and its two-digit operand ("L18"), made in one piece: GCC 12 at -O3 takes the
// insertion of a command before a separate operand string for an overlapping copy.
std::string Op(char command, int v) {
  static const char* digits = "0123456789ABCDEF";
  return {command, digits[(v >> 4) & 0xF], digits[v & 0xF]};
}

std::string Seconds(std::int64_t ms) {
  const std::int64_t tenths = (ms + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

// The largest distance of a time from the nearest multiple of the tick.
std::int64_t GridError(const std::vector<std::int64_t>& times, int tickMs) {
  const std::int64_t p = tickMs * 1000LL;
  std::int64_t worst = 0;
  for (std::int64_t t : times) {
    const std::int64_t r = t % p;
    worst = std::max(worst, std::min(r, p - r));
  }
  return worst;
}

struct Note {
  std::int64_t at = 0;  // tick
  int ticks = 1;        // sounding time; 0 for a note switched off in the tick it starts
  int channel = 0;
  int key = 0;
  int velocity = 0;
};

// A program change (number -1) or a controller number with its value.
struct Control {
  std::int64_t at = 0;
  int channel = 0;
  int number = -1;
  int value = 0;
};

// A voice's settings as the player keeps them from section to section.
struct VoiceSettings {
  int length = 12;
  int gate = 0;
  int octave = 3;
  int transpose = 0;
  int velocity = 127;
  int channel = 0;
  int controller = 0;
};

// An operand of 8A to 9F looks like a digit and a note letter ("L8C"), which the check
// warns about; the writer takes another form for it.
bool Misread(int v) {
  return (v >> 4 == 8 || v >> 4 == 9) && (v & 0xF) >= 10;
}

// The text of one voice of one section, wrapped into lines.
class VoiceText {
 public:
  explicit VoiceText(VoiceSettings& s) : s_(s) {}

  void Add(const std::string& token) {
    if (!line_.empty() && line_.size() + 1 + token.size() > kLineWidth) Flush();
    if (!line_.empty()) line_ += ' ';
    line_ += token;
  }
  void Length(int v) {
    if (s_.length != v) Add(Op('L', v));
    s_.length = v;
  }
  void Gate(int v) {
    if (s_.gate != v) Add(Op('X', v));
    s_.gate = v;
  }
  void Channel(int c) {
    static const char* digits = "0123456789ABCDEF";
    if (s_.channel != c) Add(std::string("@") + digits[c]);
    s_.channel = c;
  }
  // Waits a number of ticks, 2 or more, with holds ('.') or rests ('/'): one length up to
  // 255 ticks, beyond that lengths of 255 and a count (',' or '?').
  void Wait(std::int64_t ticks, char kind) {
    while (ticks > 0) {
      if (ticks <= 255) {
        // 8A to 9F read as a digit and a note letter: two waits instead.
        const std::int64_t part = Misread(static_cast<int>(ticks)) ? ticks & 0xF0 : ticks;
        Length(static_cast<int>(part));
        Add(std::string(1, kind));
        ticks -= part;
        continue;
      }
      if (ticks % 255 == 1) {  // so that no single tick is left, which no wait can take
        Length(254);
        Add(std::string(1, kind));
        ticks -= 254;
        continue;
      }
      std::int64_t n = std::min<std::int64_t>(ticks / 255, 255);
      if (Misread(static_cast<int>(n))) n &= 0xF0;
      Length(255);
      Add(n == 1 ? std::string(1, kind) : Op(kind == '.' ? ',' : '?', static_cast<int>(n)));
      ticks -= n * 255;
    }
  }
  // A note letter with its octave and transposition; false for a drum no letter reaches.
  bool Note(int key, int velocity) {
    int shift = 0;
    if (s_.channel != 9) {
      if (key < 24) shift = -12 * ((24 - key + 11) / 12);
      if (key > 119) shift = 12 * ((key - 119 + 11) / 12);
    } else if (key < 24 || key > 119) {
      return false;
    }
    if (s_.channel != 9 && s_.transpose != shift) {
      Add(Op('I', 0x80 + shift));
      s_.transpose = shift;
    }
    const int letterKey = key - (s_.channel == 9 ? 0 : s_.transpose);
    const int octave = letterKey / 12 - 2;
    if (octave == s_.octave - 1) {
      Add("<");
    } else if (octave == s_.octave + 1) {
      Add(">");
    } else if (octave != s_.octave) {
      Add("O" + std::to_string(octave));
    }
    s_.octave = octave;
    if (velocity != s_.velocity) Add(Op('$', velocity));
    s_.velocity = velocity;
    static const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    Add(names[letterKey % 12]);
    return true;
  }

  std::string Finish() {
    Flush();
    return std::move(text_);
  }
  VoiceSettings& settings() { return s_; }

 private:
  void Flush() {
    if (line_.empty()) return;
    text_ += line_;
    text_ += "\r\n";
    line_.clear();
  }
  VoiceSettings& s_;
  std::string line_;
  std::string text_;
};

// The ticks at which a section may start: blocked where a note sounds or a voice could not
// read (a voice reads at the start of a section and then 2 ticks or more after each read).
class Boundaries {
 public:
  Boundaries(const std::vector<Note>& notes, const std::vector<Control>& controls) {
    for (const Note& n : notes) {
      // it would end after the section (or, struck again a tick after another, a tick later)
      add(n.at + 1, n.at + std::max(n.ticks, 2) + 1);
      add(n.at - 1, n.at - 1);  // it would start in the second tick
    }
    for (const Control& c : controls) {
      add(c.at + 1, c.at + 3);  // voice 0 waits 2 ticks after it, one more where it is moved
      add(c.at - 1, c.at - 1);
    }
    add(0, 2);  // a section of 3 ticks at least, so that voice 0 can wait to its end
    std::sort(blocked_.begin(), blocked_.end());
    std::vector<std::pair<std::int64_t, std::int64_t>> merged;
    for (const auto& b : blocked_) {
      if (!merged.empty() && b.first <= merged.back().second + 1) {
        merged.back().second = std::max(merged.back().second, b.second);
      } else {
        merged.push_back(b);
      }
    }
    blocked_ = std::move(merged);
  }
  // The first free tick from t on.
  std::int64_t FirstFrom(std::int64_t t) const {
    auto it = Covering(t);
    return it == blocked_.end() ? t : it->second + 1;
  }
  // The last free tick up to t; -1 for none.
  std::int64_t LastUpTo(std::int64_t t) const {
    auto it = Covering(t);
    return it == blocked_.end() ? t : it->first - 1;
  }

 private:
  using Span = std::pair<std::int64_t, std::int64_t>;
  void add(std::int64_t a, std::int64_t b) { blocked_.emplace_back(a, b); }
  std::vector<Span>::const_iterator Covering(std::int64_t t) const {
    auto it = std::upper_bound(blocked_.begin(), blocked_.end(), t,
                               [](std::int64_t v, const Span& s) { return v < s.first; });
    if (it == blocked_.begin()) return blocked_.end();
    --it;
    return t <= it->second ? it : blocked_.end();
  }
  std::vector<Span> blocked_;
};

// A note voice's place in the allocation of one section.
struct Lane {
  std::vector<Note> notes;
  int channel = 0;   // the channel of its last note, in this or an earlier section
  int lastKey = -1;  // ... and the key
  bool used = false;
};

bool Fits(const Lane& lane, std::int64_t at) {
  if (lane.notes.empty()) return at == 0 || at >= 2;
  const Note& last = lane.notes.back();
  // A note of no time lets the voice read on in the same tick.
  return (last.ticks == 0 && at == last.at) || at >= last.at + std::max(last.ticks, 2);
}

// The voices of one section's notes (ticks from the section's start), or the index of the
// first note that finds no voice free.
std::optional<std::size_t> Allocate(std::vector<Note>& notes, std::vector<Lane>& lanes,
                                    std::size_t& shifted) {
  for (Lane& l : lanes) l.notes.clear();
  for (std::size_t i = 0; i < notes.size(); ++i) {
    Note& n = notes[i];
    // A key struck again a tick after its last note in a voice: that voice sounds it a tick
    // later, for in any other voice the note-offs that the first voice's gate repeats while
    // it waits would cut it short.
    for (const Lane& l : lanes) {
      if (l.notes.empty() || l.channel != n.channel || l.lastKey != n.key || Fits(l, n.at)) {
        continue;
      }
      const Note& last = l.notes.back();
      if (n.at == last.at + 1) {
        ++n.at;
        if (n.ticks > 1) --n.ticks;  // it ends where it did
        ++shifted;
      }
      break;
    }
    int best = -1;
    int bestRank = 99;
    for (int v = 0; v < static_cast<int>(lanes.size()); ++v) {
      const Lane& l = lanes[static_cast<std::size_t>(v)];
      if (!Fits(l, n.at)) continue;
      const int rank = !l.used                                        ? 2
                       : l.channel == n.channel && l.lastKey == n.key ? 0
                       : l.channel == n.channel                       ? 1
                                                                      : 3;
      if (rank < bestRank) {
        best = v;
        bestRank = rank;
      }
    }
    if (best < 0) return i;
    Lane& l = lanes[static_cast<std::size_t>(best)];
    l.notes.push_back(n);
    l.used = true;
    l.channel = n.channel;
    l.lastKey = n.key;
  }
  return std::nullopt;
}

// One note voice's text for a section that voice 0 makes `end` ticks long (0: the last).
std::string WriteNotes(const std::vector<Note>& notes, VoiceSettings& s, std::size_t& left) {
  VoiceText out(s);
  std::int64_t at = 0;  // where the voice reads next
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const Note& n = notes[i];
    if (n.at > at) out.Wait(n.at - at, '/');
    out.Channel(n.channel);
    const bool last = i + 1 == notes.size();
    if (n.ticks == 0) {  // a length of 0: the next note, or a rest of no time, switches it off
      out.Length(0);
      if (!out.Note(n.key, n.velocity)) ++left;
      if (last || notes[i + 1].at != n.at) out.Add("/");
      at = n.at;
      continue;
    }
    const std::int64_t ioi = last ? n.ticks : notes[i + 1].at - n.at;
    std::int64_t sound = std::min<std::int64_t>(n.ticks, ioi);
    if (!last && ioi <= 255 && !Misread(static_cast<int>(ioi)) &&
        (sound == ioi || !Misread(static_cast<int>(sound)))) {
      // The note waits until the next and the gate ends its sound.
      out.Length(static_cast<int>(ioi));
      if (sound < ioi) {
        out.Gate(static_cast<int>(sound));
      } else if (s.gate != 0 && s.gate < ioi) {
        out.Gate(0);
      }
      if (!out.Note(n.key, n.velocity)) ++left;
      at = n.at + ioi;
      continue;
    }
    std::int64_t gap = ioi - sound;
    if (gap == 1) {  // a rest of one tick cannot wait: the sound takes it
      ++sound;
      gap = 0;
    }
    if (sound == 1) {
      out.Gate(1);
      out.Length(2);
      if (!out.Note(n.key, n.velocity)) ++left;
      at = n.at + 2;
      gap = std::max<std::int64_t>(ioi - 2, 0);
      if (gap > 0) out.Wait(gap, '/');
      at += gap;
      continue;
    }
    if (sound <= 255 && !Misread(static_cast<int>(sound))) {
      out.Length(static_cast<int>(sound));
      if (s.gate != 0 && s.gate < sound) out.Gate(0);
      if (!out.Note(n.key, n.velocity)) ++left;
    } else {
      // Longer than one length: a note of length 0 has no gate, and holds keep it sounding.
      out.Length(0);
      out.Gate(0);
      if (!out.Note(n.key, n.velocity)) ++left;
      out.Wait(sound, '.');
    }
    if (gap > 0) {
      out.Wait(gap, '/');
    } else if (last) {
      out.Length(0);
      out.Add("/");  // switches the note off and waits no tick
    }
    at = n.at + ioi;
  }
  return out.Finish();
}

std::string ControlToken(const Control& c, VoiceSettings& s) {
  if (c.number < 0) return Op('%', c.value);
  switch (c.number) {
    case 0:
      return Op('(', c.value);
    case 32:
      return Op(')', c.value);
    case 10:
      return Op('=', c.value);
    case 64:
      if (c.value == 127) return "[";
      if (c.value == 0) return "]";
      break;
    case 1:
      if (c.value == 127) return "{";
      if (c.value == 0) return "}";
      break;
    default:
      break;
  }
  std::string t;
  if (s.controller != c.number) t = Op('^', c.number) + " ";
  s.controller = c.number;
  return t + Op('&', c.value);
}

// Voice 0 of a section: the tempo in the first, each control at its tick (one tick after
// another waits a tick more, and the later value of a controller replaces the earlier), and
// holds to the tick before the next section (end; 0 for the last section).
std::string WriteControls(const std::vector<Control>& controls, std::int64_t end, int tempo,
                          VoiceSettings& s, std::size_t& shifted, std::size_t& merged) {
  VoiceText out(s);
  if (tempo > 0) out.Add(Op('T', tempo));
  std::int64_t at = 0;
  std::size_t i = 0;
  while (i < controls.size()) {
    std::int64_t read = controls[i].at;
    if (read != 0 && read < at + 2) read = at + 2;
    // At most one change of each controller (and program) of each channel, in the place of
    // its first.
    std::vector<Control> group;
    std::map<std::pair<int, int>, std::size_t> placeOf;
    for (; i < controls.size() && controls[i].at <= read; ++i) {
      if (controls[i].at != read) ++shifted;
      auto [it, added] =
          placeOf.try_emplace({controls[i].channel, controls[i].number}, group.size());
      if (added) {
        group.push_back(controls[i]);
      } else {
        group[it->second] = controls[i];
        ++merged;
      }
    }
    if (read > at) out.Wait(read - at, '.');
    at = read;
    for (const Control& c : group) {
      out.Channel(c.channel);
      out.Add(ControlToken(c, s));
    }
  }
  if (end > 0 && end - 1 > at) out.Wait(end - 1 - at, '.');
  return out.Finish();
}

}  // namespace

ImportResult ImportMidi(const MidiFile& file, const std::string& title,
                        const ImportChoice& choice) {
  ImportResult r;
  std::vector<std::int64_t> times;
  times.reserve(2 * file.notes.size() + file.others.size());
  for (const MidiNote& n : file.notes) {
    times.push_back(n.onMicros);
    times.push_back(n.offMicros);
  }
  for (const MidiEvent& e : file.others) times.push_back(e.micros);

  // The tick.
  if (choice.tempo) {
    if (*choice.tempo < 1 || *choice.tempo > 255) {
      throw ImportError("the tempo takes 1 to 255, not " + std::to_string(*choice.tempo));
    }
    r.tempo = *choice.tempo;
    r.tickMs = TickOfTempo(r.tempo);
    if (choice.tickMs && *choice.tickMs != r.tickMs) {
      throw ImportError("the tempo " + std::to_string(r.tempo) + " gives a tick of " +
                        std::to_string(r.tickMs) + " ms, not the " +
                        std::to_string(*choice.tickMs) + " ms asked for");
    }
    r.tickFrom = TickFrom::kTempo;
    r.why = "as the tempo asked for gives it";
  } else if (choice.tickMs) {
    r.tickMs = *choice.tickMs;
    r.tempo = r.tickMs >= 3 ? TempoForTick(r.tickMs) : 0;
    if (r.tempo == 0) {
      std::string near;
      for (int d = 1; near.empty() && d < 600; ++d) {
        for (int p : {r.tickMs - d, r.tickMs + d}) {
          if (p >= 3 && TempoForTick(p) > 0)
            near += (near.empty() ? "" : " or ") + std::to_string(p);
        }
      }
      throw ImportError("no tempo gives a tick of " + std::to_string(r.tickMs) +
                        " ms (3 to 573 ms, and not every one); the nearest: " + near);
    }
    r.tickFrom = TickFrom::kTickMs;
    r.why = "as asked for";
  } else {
    // The longest tick that puts every time within a tenth of a tick (or 1 ms) of the grid.
    for (int p = kMostTickMs; p >= 3 && r.tickMs == 0; --p) {
      if (TempoForTick(p) == 0) continue;
      if (GridError(times, p) <= std::max<std::int64_t>(1000, p * 100)) r.tickMs = p;
    }
    if (r.tickMs != 0) {
      r.why = "the longest tick up to " + std::to_string(kMostTickMs) +
              " ms on whose grid every time of the file lies within a tenth of a tick (or 1 ms)";
    } else {
      r.tickMs = 10;
      r.why = "no tick up to " + std::to_string(kMostTickMs) +
              " ms fits the file's times: the start tempo's 10 ms, within 5 ms of each";
    }
    r.tempo = TempoForTick(r.tickMs);
  }
  r.worstMicros = GridError(times, r.tickMs);
  const double tickMicros = r.tickMs * 1000.0;
  auto tick = [&](std::int64_t micros) {
    return static_cast<std::int64_t>(std::llround(static_cast<double>(micros) / tickMicros));
  };

  // The notes and controls on the grid.
  std::vector<Note> notes;
  notes.reserve(file.notes.size());
  for (const MidiNote& n : file.notes) {
    Note q;
    q.at = tick(n.onMicros);
    q.ticks = static_cast<int>(std::clamp<std::int64_t>(tick(n.offMicros) - q.at, 0, 1 << 30));
    q.channel = n.channel;
    q.key = n.key;
    q.velocity = n.velocity;
    if (q.channel == 9 && (q.key < 24 || q.key > 119)) {
      ++r.drumsOut;
      continue;
    }
    notes.push_back(q);
  }
  // In a tick, the notes of no time first: a voice plays them before the note it holds.
  std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
    return std::make_tuple(a.at, a.ticks != 0, a.channel, a.key) <
           std::make_tuple(b.at, b.ticks != 0, b.channel, b.key);
  });
  std::vector<Control> controls;
  for (const MidiEvent& e : file.others) {
    const int kind = e.status >> 4;
    const int channel = e.status & 0xF;
    if (kind == 0xB) {
      // The pitch-bend range (registered parameter 0 through data entry) and the channel
      // mode messages: the player sends its own at the start and the end of play.
      if (e.d1 == 6 || e.d1 == 38 || e.d1 == 100 || e.d1 == 101 || e.d1 >= 120) continue;
      controls.push_back({tick(e.micros), channel, e.d1, e.d2});
    } else if (kind == 0xC) {
      controls.push_back({tick(e.micros), channel, -1, e.d1});
    } else if (kind == 0xE) {
      const int value = e.d1 | (e.d2 << 7);
      if (value < 8191 || value > 8192) ++r.bends;  // the centre is 8192, or the player's 8191
    } else {
      ++r.pressure;
    }
  }
  r.notes = notes.size();

  // Sections: about half a minute each, split sooner where more notes sound at once than the
  // voices hold.
  std::int64_t last = 0;
  for (const Note& n : notes) last = std::max(last, n.at + std::max(n.ticks, 2) + 1);
  for (const Control& c : controls) last = std::max(last, c.at + 1);
  std::int64_t target = std::max<std::int64_t>(30'000 / r.tickMs, last / (kMaxSections - 16) + 1);
  const Boundaries bounds(notes, controls);
  std::vector<Lane> lanes(kNoteVoices);
  std::vector<VoiceSettings> settings(kNoteVoices + 1);
  std::string text = title + "\r\n";
  std::int64_t start = 0;
  // No voice reads in the second tick of a section. A song that starts there begins with a
  // section of one tick, which sets the tempo; else what starts there waits a tick more.
  auto atTick = [&](std::int64_t t) {
    return std::any_of(notes.begin(), notes.end(), [&](const Note& n) { return n.at == t; }) ||
           std::any_of(controls.begin(), controls.end(),
                       [&](const Control& c) { return c.at == t; });
  };
  if (atTick(1)) {
    if (!atTick(0) && !atTick(2)) {
      text += Op('T', r.tempo) + "\r\n\xFE\r\n";
      r.sections = 1;
      start = 1;
    } else {
      for (Note& n : notes) {
        if (n.at == 1) {
          n.at = 2;
          if (n.ticks > 1) --n.ticks;
          ++r.shifted;
        }
      }
    }
  }
  std::size_t n0 = 0;  // the first note of the section
  std::size_t c0 = 0;  // its first control
  for (bool first = true; first || n0 < notes.size() || c0 < controls.size(); first = false) {
    std::int64_t end = bounds.FirstFrom(start + target);
    if (end >= last) end = 0;  // the last section
    std::vector<Note> here;
    auto gather = [&] {
      here.clear();
      for (std::size_t i = n0; i < notes.size() && (end == 0 || notes[i].at < end); ++i) {
        Note q = notes[i];
        q.at -= start;
        here.push_back(q);
      }
    };
    gather();
    const std::vector<Lane> before = lanes;  // the voices' last notes before this section
    const std::size_t shiftedBefore = r.shifted;
    if (auto full = Allocate(here, lanes, r.shifted)) {
      const std::int64_t at = here[*full].at + start;
      const std::int64_t cut = bounds.LastUpTo(at);
      if (cut <= start + 2) {
        throw ImportError("more than " + std::to_string(kNoteVoices) + " notes sound at once at " +
                          Seconds(at * r.tickMs) + " of play; a section has 63 voices for notes");
      }
      end = cut;
      gather();
      lanes = before;
      r.shifted = shiftedBefore;
      Allocate(here, lanes, r.shifted);
    }
    if (r.sections == kMaxSections) {
      throw ImportError("the song would need more than 256 sections");
    }
    std::vector<Control> ctl;
    for (; c0 < controls.size() && (end == 0 || controls[c0].at < end); ++c0) {
      Control c = controls[c0];
      c.at -= start;
      ctl.push_back(c);
    }
    n0 += here.size();
    if (!first) text += "\xFE\r\n";
    std::vector<std::string> voices;
    voices.push_back(WriteControls(ctl, end == 0 ? 0 : end - start, r.sections == 0 ? r.tempo : 0,
                                   settings[0], r.shifted, r.merged));
    for (int v = 0; v < kNoteVoices; ++v) {
      if (lanes[static_cast<std::size_t>(v)].notes.empty()) continue;
      voices.resize(static_cast<std::size_t>(v) + 2);
      voices[static_cast<std::size_t>(v) + 1] =
          WriteNotes(lanes[static_cast<std::size_t>(v)].notes,
                     settings[static_cast<std::size_t>(v) + 1], r.drumsOut);
    }
    r.mostVoices = std::max(r.mostVoices, static_cast<int>(voices.size()));
    for (std::size_t v = 0; v < voices.size(); ++v) {
      std::string& t = voices[v];
      if (v + 1 < voices.size()) {
        if (t.empty()) {
          t = "|\r\n";
        } else {
          t.insert(t.size() - 2, " |");
        }
      }
      text += t;
    }
    ++r.sections;
    if (end == 0) break;
    start = end;
  }
  if (text.size() > kMaxSongFileBytes) {
    throw ImportError("the song would take " + std::to_string(text.size()) +
                      " bytes; a song file holds " + std::to_string(kMaxSongFileBytes >> 20) +
                      " MiB at most");
  }
  r.song = std::move(text);
  return r;
}

}  // namespace quavlo
