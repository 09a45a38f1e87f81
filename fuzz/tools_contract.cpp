// SPDX-License-Identifier: MIT
// What the song tools must keep to, checked on each input of the fuzzers.
#include "fuzz/tools_contract.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "play/text_escape.h"
#include "sequencer/midi_device.h"
#include "song/file_encoding.h"
#include "song/song_error.h"
#include "song/song_file.h"
#include "tools/check.h"
#include "tools/export_midi.h"
#include "tools/piano_roll.h"
#ifdef QUAVLO_WITH_SYNTH
#include "tools/render.h"
#endif

namespace quavlo {

namespace {

// Reads the parts of a MIDI file in order; every read says whether the bytes held it.
class SmfReader {
 public:
  explicit SmfReader(std::string_view bytes) : bytes_(bytes) {}
  // at_ never passes the size, so the subtraction cannot wrap, and comparing what is left avoids
  // the overflow that at_ + n could have. A failed read consumes nothing and leaves out as it was.
  bool Bytes(std::size_t n, std::string_view& out) {
    if (bytes_.size() - at_ < n) return false;
    out = bytes_.substr(at_, n);
    at_ += n;
    return true;
  }
  bool Byte(std::uint8_t& out) {
    std::string_view b;
    if (!Bytes(1, b)) return false;
    out = static_cast<std::uint8_t>(b[0]);
    return true;
  }
  // Reads a big-endian number of n bytes, at most four to fit the result: 01 E0 gives 480. After a
  // failure the bytes already read stay consumed, which does no harm as the callers give up then.
  bool Be(int n, std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < n; ++i) {
      std::uint8_t b = 0;
      if (!Byte(b)) return false;
      out = out << 8 | b;
    }
    return true;
  }
  // A variable-length quantity of at most four bytes.
  bool Quantity(std::uint32_t& out) {
    // Each byte adds seven bits, and a clear top bit marks the last one: 83 60 gives 3 * 128 + 96
    // = 480. A fourth byte with its top bit set fails.
    out = 0;
    for (int i = 0; i < 4; ++i) {
      std::uint8_t b = 0;
      if (!Byte(b)) return false;
      out = out << 7 | (b & 0x7Fu);
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  std::size_t left() const { return bytes_.size() - at_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

std::string Count(std::size_t n) {
  return std::to_string(n);
}

}  // namespace

namespace {

struct SmfEvent {
  // Counted from the start of the track, not from the event before.
  std::uint64_t tick = 0;
  std::uint8_t status = 0;  // 0xFF: a meta event
  std::uint8_t type = 0;    // of a meta event
  std::string data;         // the data bytes, or the meta event's data
};

// Reads the events of one track, running status included; "" or what is wrong.
std::string ReadTrack(SmfReader& r, std::vector<SmfEvent>& events) {
  std::string_view tag;
  std::uint32_t length = 0;
  if (!r.Bytes(4, tag) || tag != "MTrk" || !r.Be(4, length)) return "no track header";
  std::string_view body;
  if (!r.Bytes(length, body)) return "a track says " + Count(length) + " bytes, fewer follow";
  // The events get a reader of their own over the track's declared bytes, so none can run on into
  // the next track. r already stands behind this one.
  SmfReader t(body);
  std::uint64_t tick = 0;
  std::uint8_t running = 0;
  bool ended = false;
  while (t.left() > 0) {
    // The loop goes on past the end event so that bytes left over in the track are reported
    // instead of ignored.
    if (ended) return "events after the end of a track";
    std::uint32_t delta = 0;
    std::uint8_t status = 0;
    if (!t.Quantity(delta)) return "a delta time is cut short or longer than four bytes";
    tick += delta;
    if (!t.Byte(status)) return "an event without its status";
    SmfEvent e;
    e.tick = tick;
    if (status == 0xFF) {
      std::uint32_t size = 0;
      std::string_view data;
      if (!t.Byte(e.type) || !t.Quantity(size) || !t.Bytes(size, data)) {
        return "a broken meta event";
      }
      e.status = 0xFF;
      e.data = data;
      // A meta event cancels running status: a channel message after it must state its status
      // again.
      running = 0;
      if (e.type == 0x2F) {
        if (size != 0) return "an end of track with data";
        ended = true;
      }
      events.push_back(std::move(e));
      continue;
    }
    std::string first;
    if (status < 0x80) {
      if (running == 0) return "a data byte " + std::to_string(status) + " without a status";
      // With running status the byte just read is already data. After 90 3C 40, a delta time and
      // then 3E 40 make another note-on: 3E is kept here and the loop below reads just the 40.
      first += static_cast<char>(status);
      status = running;
    }
    // System messages are refused, so running can only ever hold a channel status.
    if (status >= 0xF0) return "status " + std::to_string(status);
    running = status;
    e.status = status;
    e.data = first;
    // Program change and channel pressure have one data byte, the other channel messages two.
    const std::size_t data = (status >> 4) == 0xC || (status >> 4) == 0xD ? 1 : 2;
    while (e.data.size() < data) {
      std::uint8_t d = 0;
      if (!t.Byte(d)) return "a channel message cut short";
      if (d > 0x7F) return "a data byte above 127";
      e.data += static_cast<char>(d);
    }
    events.push_back(std::move(e));
  }
  if (!ended) return "a track does not end with an end of track";
  return {};
}

}  // namespace

// Compares an encoded file with the recording it was made from. It parses all tracks, builds the
// tempo map, then walks the recorded messages with a cursor for each track, so that a missing,
// changed, misplaced or extra event shows up. Ends, section markers and box texts follow. Returns
// the first disagreement, or an empty string.
std::string CheckSmf(std::string_view smf, const Recording& rec) {
  SmfReader r(smf);
  std::string_view tag;
  std::uint32_t length = 0;
  std::uint32_t format = 0;
  std::uint32_t count = 0;
  std::uint32_t division = 0;
  if (!r.Bytes(4, tag) || tag != "MThd" || !r.Be(4, length) || length != 6 || !r.Be(2, format) ||
      !r.Be(2, count) || !r.Be(2, division)) {
    return "the MIDI file's header is broken";
  }
  // Seventeen tracks are one for tempo and marks plus one for each of the 16 channels; the array
  // next below relies on this limit. A division above 0x7FFF would have the top bit set, which in
  // MIDI files means time-code units, not ticks a quarter note.
  if (format > 1 || count < 1 || (format == 0 && count != 1) || count > 17 || division < 1 ||
      division > 0x7FFF) {
    return "format " + Count(format) + ", " + Count(count) + " tracks, division " + Count(division);
  }
  std::vector<std::vector<SmfEvent>> tracks(count);
  for (std::vector<SmfEvent>& t : tracks) {
    if (std::string bad = ReadTrack(r, t); !bad.empty()) return bad;
  }
  if (r.left() != 0) return Count(r.left()) + " bytes after the last track";

  // The tempo map of the first track: microseconds at each tick.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> tempos;  // tick, us a quarter note
  for (const SmfEvent& e : tracks[0]) {
    if (e.status == 0xFF && e.type == 0x51) {
      if (e.data.size() != 3) return "a tempo event of " + Count(e.data.size()) + " bytes";
      const auto b = [&](std::size_t i) { return std::uint32_t{std::uint8_t(e.data[i])}; };
      tempos.emplace_back(e.tick, b(0) << 16 | b(1) << 8 | b(2));
    }
  }
  // With a tempo at tick 0, the search in us finds a tempo at or before any tick.
  if (tempos.empty() || tempos[0].first != 0) return "no tempo at the start";
  // Where each tempo starts, in microseconds times the division.
  std::vector<std::uint64_t> tempoUs(tempos.size(), 0);
  for (std::size_t i = 1; i < tempos.size(); ++i) {
    // Staying multiplied by the division keeps the sums whole. At division 480 and 500000 us a
    // quarter note, 960 ticks add 480000000, which us divides down to 1000000 us.
    tempoUs[i] = tempoUs[i - 1] + (tempos[i].first - tempos[i - 1].first) * tempos[i - 1].second;
  }
  // Set by us as a side effect and returned last, so that a more telling disagreement is reported
  // first.
  std::string inexact;
  auto us = [&](std::uint64_t tick) {
    const auto after =
        std::upper_bound(tempos.begin(), tempos.end(), tick,
                         [](std::uint64_t v, const std::pair<std::uint64_t, std::uint32_t>& p) {
                           return v < p.first;
                         });
    // upper_bound finds the first tempo after the tick, so the one before it is in force. A tick
    // right on a tempo change already belongs to the new tempo.
    const auto i = static_cast<std::size_t>(after - tempos.begin() - 1);
    const std::uint64_t scaled = tempoUs[i] + (tick - tempos[i].first) * tempos[i].second;
    if (scaled % division != 0) inexact = "the tick " + std::to_string(tick) + " is no whole us";
    return scaled / division;
  };

  // Every message MIDI can carry, in order and at its time, in the track of its channel;
  // a channel without a track has only the start-up's and the end's messages, and note-offs
  // (of the note 0 that each voice's first note switches off).
  std::array<int, 16> trackOf{};
  // In format 0 every channel shares track 0. In format 1 a channel stays at -1 until a track with
  // its messages is found.
  trackOf.fill(format == 0 ? 0 : -1);
  std::array<std::size_t, 17> next{};
  for (std::size_t i = 1; i < tracks.size(); ++i) {
    std::size_t first = 0;
    while (first < tracks[i].size() && tracks[i][first].status == 0xFF) ++first;
    // ReadTrack accepts a track only with its end event, so size() is at least 1 and the
    // subtraction cannot wrap.
    if (first >= tracks[i].size() - 1) continue;  // nothing but its name and end
    // The first channel message names the track's channel. A later one of another channel fails
    // the comparison of status bytes below.
    const int channel = tracks[i][first].status & 0x0F;
    if (trackOf[static_cast<std::size_t>(channel)] >= 0) return "two tracks of one channel";
    trackOf[static_cast<std::size_t>(channel)] = static_cast<int>(i);
  }
  std::size_t index = 0;
  for (const RecordedMessage& m : rec.messages) {
    // Counted from 1 here, so index > 64 means past the start-up; the texts below print it from 0.
    ++index;
    if (!FitsMidi(m.packed)) continue;
    const auto u = static_cast<std::uint32_t>(m.packed);
    const int t = trackOf[u & 0x0F];
    if (t < 0) {
      // Controllers from 120 up are MIDI's channel mode messages, among them the three of the
      // closing silence.
      const bool mode = ((u >> 4) & 0x0F) == 0xB && ((u >> 8) & 0x7F) >= 120;
      const bool noteOff =
          ((u >> 4) & 0x0F) == 0x8 || (((u >> 4) & 0x0F) == 0x9 && ((u >> 16) & 0x7F) == 0);
      // A message without a track passes if it is a note-off, or if no voice sent it and it
      // belongs to the start-up or is a mode message. Anything else means that the export lost
      // something audible or set by a voice.
      if (!noteOff && (m.voice >= 0 || (index > 64 && !mode))) {
        return "no track for channel " + std::to_string(u & 0x0F) + ", which a voice uses";
      }
      continue;
    }
    std::vector<SmfEvent>& events = tracks[static_cast<std::size_t>(t)];
    std::size_t& n = next[static_cast<std::size_t>(t)];
    while (n < events.size() && events[n].status == 0xFF) ++n;
    const std::string at = "message " + Count(index - 1) + " (" + std::to_string(m.ms) + " ms)";
    if (n >= events.size()) return at + " is missing";
    // n refers to the track's entry in next, so this moves the cursor for the messages to come.
    const SmfEvent& e = events[n++];
    // Rebuilds the bytes expected in the file: packed 0x643C90 gives 90 3C 64. The second data
    // byte is compared only when the event has two.
    std::string bytes(1, static_cast<char>(u & 0xFF));
    bytes += static_cast<char>((u >> 8) & 0x7F);
    if (e.data.size() == 2) bytes += static_cast<char>((u >> 16) & 0x7F);
    if (e.status != (u & 0xFF) || e.data != bytes.substr(1)) return at + " has other bytes";
    if (us(e.tick) != static_cast<std::uint64_t>(m.ms) * 1000) {
      return at + " stands at " + std::to_string(us(e.tick)) + " us";
    }
  }
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    // The cursors now stand behind the last matched event, so a channel message from there on has
    // no counterpart in the recording.
    for (std::size_t n = next[t]; n < tracks[t].size(); ++n) {
      if (tracks[t][n].status != 0xFF) return "track " + Count(t) + " has messages of its own";
    }
    // The last event is the end of track, as ReadTrack made sure, and it must fall where play
    // ended, even if the last message came earlier.
    if (us(tracks[t].back().tick) != static_cast<std::uint64_t>(rec.end.at.ms) * 1000) {
      return "track " + Count(t) + " ends at " + std::to_string(us(tracks[t].back().tick)) +
             " us, play at " + std::to_string(rec.end.at.ms) + " ms";
    }
  }

  // The first track's marks: each section's start and each box, in order, at their times.
  std::size_t markers = 0;
  std::size_t texts = 0;
  for (const SmfEvent& e : tracks[0]) {
    if (e.status != 0xFF) continue;
    if (e.type == 0x06) {
      // markers is both the count so far and the index of the section expected next, so order and
      // number are checked together.
      if (markers >= rec.sections.size() ||
          e.data != "section " + std::to_string(rec.sections[markers].value)) {
        return "marker " + Count(markers) + " is no section of the recording";
      }
      if (us(e.tick) != static_cast<std::uint64_t>(rec.sections[markers].ms) * 1000) {
        return "marker " + Count(markers) + " stands at " + std::to_string(us(e.tick)) + " us";
      }
      ++markers;
    } else if (e.type == 0x01) {
      if (texts >= rec.boxes.size() || e.data != Cp1252ToUtf8(rec.boxes[texts].text)) {
        return "text event " + Count(texts) + " is no box of the recording";
      }
      if (us(e.tick) != static_cast<std::uint64_t>(rec.boxes[texts].ms) * 1000) {
        return "box " + Count(texts) + " stands at " + std::to_string(us(e.tick)) + " us";
      }
      ++texts;
    } else if (e.type != 0x03 && e.type != 0x51 && e.type != 0x58 && e.type != 0x2F) {
      return "a meta event of type " + std::to_string(e.type);
    }
  }
  // The loop catches markers too many or wrong; this catches those missing at the end.
  if (markers != rec.sections.size()) {
    return Count(markers) + " markers for " + Count(rec.sections.size()) + " sections";
  }
  if (texts != rec.boxes.size()) {
    return Count(texts) + " text events for " + Count(rec.boxes.size()) + " boxes";
  }
  return inexact;
}

namespace {

// The recording keeps within its bounds.
std::string CheckRecording(const Recording& rec) {
  if (rec.messages.size() > kOfflineMessageLimit + 4096) {
    return Count(rec.messages.size()) + " messages recorded";
  }
  if (rec.boxes.size() > kOfflineBoxLimit) return Count(rec.boxes.size()) + " boxes recorded";
  std::size_t text = 0;
  for (const RecordedMark& b : rec.boxes) text += b.text.size();
  if (text > kOfflineBoxTextBytes) return Count(text) + " bytes of box text recorded";
  // Holds both ways: a warning when nothing was left out is as wrong as none when something was.
  if ((rec.boxesLeftOut == 0) != DescribeBoxesLeftOut(rec).empty()) {
    return "the boxes left out and their warning disagree";
  }
  return {};
}

// Checks the drawing against a separate count of the notes. With ten notes more than
// kMaxRollNotes, CollectNotes must keep exactly the limit and the roll must report ten left out.
// The image's size is handed back through size even when a check fails.
std::string CheckRoll(const Recording& rec, std::size_t& size) {
  std::size_t leftOut = 0;
  const std::string svg = RenderPianoRoll(rec, &leftOut);
  size = svg.size();
  std::size_t notes = 0;
  const std::size_t kept = CollectNotes(rec, kMaxRollNotes, &notes).size();
  const std::size_t expected = notes > kMaxRollNotes ? notes - kMaxRollNotes : 0;
  if (kept != notes - expected) return "the roll collects " + Count(kept) + " notes";
  if (leftOut != expected) {
    return "the roll leaves out " + Count(leftOut) + " of " + Count(notes) + " notes";
  }
  if (svg.rfind("</svg>\n") != svg.size() - 7) return "the roll does not end its SVG";
  // Every note drawn costs a few hundred bytes at most, the rest of the image a little.
  const std::size_t drawn = notes - leftOut;
  // One MiB plus 400 bytes a note: a roll of 1000 notes may take 1448576 bytes.
  if (svg.size() > (std::size_t{1} << 20) + drawn * 400) {
    return "a roll of " + Count(svg.size()) + " bytes for " + Count(drawn) + " notes";
  }
  return {};
}

}  // namespace

// Runs the check on the raw bytes first, then loads the song, records it once and hands that
// recording to the export, the roll and, if asked and built in, the renderer. The tools' results
// are also held against each other. A song that does not load ends the run early with loaded
// false.
ToolsRun RunToolsContract(std::string_view bytes, const ToolsRunOptions& options) {
  ToolsRun run;
  auto breach = [&](const std::string& tool, const std::string& what) {
    // An empty text means that a check passed, so results can be handed in directly. The first
    // real breach stays.
    if (run.breach.empty() && !what.empty()) run.breach = tool + ": " + what;
  };
  // The check loads and plays the bytes itself, also those that fail to load.
  int checkStatus = -1;
  try {
    const CheckResult check = CheckSong(bytes, "song.dat", options.controls.tickLimit);
    checkStatus = check.exitStatus;
    if (check.exitStatus != 0 && check.exitStatus != 1) {
      breach("check", "exit status " + std::to_string(check.exitStatus));
    }
    if (check.report.empty() || check.report.back() != '\n') {
      breach("check", "a report that is empty or does not end its line");
    }
  } catch (const std::exception& e) {
    breach("check", std::string("an exception escaped: ") + e.what());
  }

  std::optional<Song> song;
  try {
    // The file's bytes as the program reads them: a file that starts with the UTF-8 mark is
    // decoded to Windows-1252 first (or refused, as the check refuses it).
    const DecodedFile file = DecodeSongFile(bytes, FileEncoding::kAuto);
    const std::string_view text = file.Text(bytes);
    song.emplace(options.macroCap > 0 ? LoadSong(text, options.macroCap) : LoadSong(text));
  } catch (const SongError&) {
    // Compared only under the default cap: CheckSong is not given macroCap, so it may rightly pass
    // a song that a smaller cap refuses.
    if (options.macroCap == 0 && checkStatus == 0)
      breach("check", "passes a song that fails to load");
    return run;
  }
  run.loaded = true;
  try {
    const Recording rec = RecordSong(*song, options.controls);
    run.messages = rec.messages.size();
    breach("record", CheckRecording(rec));
    // Without controls the check plays what the recording plays: they agree on a failure.
    const bool plain = !options.controls.tickLimit && !options.controls.fromSection &&
                       !options.controls.toSection && options.controls.muted.none();
    // A recording cut short by an offline bound is left out, as its end need not be the song's
    // own.
    if (plain && options.macroCap == 0 && rec.bound == OfflineBound::kNone &&
        (rec.end.kind == EndKind::kFailure) != (checkStatus == 1)) {
      breach("check", "exit status " + std::to_string(checkStatus) + " for a play that ends " +
                          EndKindName(rec.end.kind));
    }

    for (int format : {1, 0}) {
      const SmfFile smf = EncodeSmf(rec, {format, 0});
      // The second round overwrites this, so the size kept is that of format 0.
      run.smfBytes = smf.bytes.size();
      if (!smf.error.empty()) breach("export", "the default division fails: " + smf.error);
      breach("export", CheckSmf(smf.bytes, rec));
      const std::size_t most = MostSmfBytes(rec);
      if (smf.bytes.size() > most) {
        breach("export", Count(smf.bytes.size()) + " bytes, past the most of " + Count(most));
      }
    }

    breach("roll", CheckRoll(rec, run.rollBytes));

#ifdef QUAVLO_WITH_SYNTH
    if (options.render && rec.end.at.ms <= kMostRenderedMs && !FindSoundfont({}).empty()) {
      // A low rate, a short tail and one thread keep the synth's work small; the frames must
      // be exactly the ones of the schedule and the tail, and no sample is left unwritten.
      const RenderSettings settings{{}, 22050, 0.05, 1};
      std::vector<std::int16_t> samples;
      const std::string error = RenderPcm(rec, settings, samples);
      // The schedule is rounded to the nearest frame, and the tail of 1102.5 frames rounds up to
      // 1103. A play of 1000 ms needs 22050 + 1103 = 23153 frames, so 46306 samples in stereo.
      const auto frames = static_cast<std::size_t>((rec.end.at.ms * 22050 + 500) / 1000 +
                                                   std::llround(0.05 * 22050));
      if (!error.empty()) {
        breach("render", error);
      } else if (samples.size() != 2 * frames) {
        breach("render", Count(samples.size()) + " samples for " + Count(frames) + " frames");
      }
      run.rendered = true;
    }
#endif
  } catch (const std::exception& e) {
    // An exception out of any tool becomes a breach with its text, so the caller gets a result to
    // report in place of a crash.
    breach("tools", std::string("an exception escaped: ") + DescribeFailure(e));
  }
  return run;
}

}  // namespace quavlo
