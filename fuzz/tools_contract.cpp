#include "fuzz/tools_contract.h"

#include <cmath>
#include <exception>
#include <optional>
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

std::string CheckSmf(std::string_view smf, const Recording& rec) {
  SmfReader r(smf);
  std::string_view tag;
  std::uint32_t length = 0;
  std::uint32_t format = 0;
  std::uint32_t tracks = 0;
  std::uint32_t division = 0;
  if (!r.Bytes(4, tag) || tag != "MThd" || !r.Be(4, length) || length != 6 || !r.Be(2, format) ||
      !r.Be(2, tracks) || !r.Be(2, division)) {
    return "the MIDI file's header is broken";
  }
  if (format != 0 || tracks != 1 || division != kSmfDivision) {
    return "the MIDI file is no format-0 file of one track at 500 ticks a quarter";
  }
  if (!r.Bytes(4, tag) || tag != "MTrk" || !r.Be(4, length)) return "no track header";
  if (length != r.left()) {
    return "the track says " + Count(length) + " bytes and " + Count(r.left()) + " follow";
  }

  std::size_t carried = 0;
  for (const RecordedMessage& m : rec.messages)
    if (FitsMidi(m.packed)) ++carried;
  std::size_t channelEvents = 0;
  std::size_t markers = 0;
  std::size_t texts = 0;
  std::uint64_t time = 0;
  bool ended = false;
  while (r.left() > 0) {
    if (ended) return "events after the end of the track";
    std::uint32_t delta = 0;
    std::uint8_t status = 0;
    if (!r.Quantity(delta)) return "a delta time is cut short or longer than four bytes";
    time += delta;
    if (!r.Byte(status)) return "an event without its status";
    if (status == 0xFF) {
      std::uint8_t type = 0;
      std::uint32_t size = 0;
      std::string_view data;
      if (!r.Byte(type) || !r.Quantity(size) || !r.Bytes(size, data)) return "a broken meta event";
      if (type == 0x06) {
        if (markers >= rec.sections.size() ||
            data != "section " + std::to_string(rec.sections[markers].value)) {
          return "marker " + Count(markers) + " is no section of the recording";
        }
        if (time != static_cast<std::uint64_t>(rec.sections[markers].ms)) {
          return "marker " + Count(markers) + " stands at " + std::to_string(time) + " ms";
        }
        ++markers;
      } else if (type == 0x01) {
        if (texts >= rec.boxes.size() || data != Cp1252ToUtf8(rec.boxes[texts].text)) {
          return "text event " + Count(texts) + " is no box of the recording";
        }
        if (time != static_cast<std::uint64_t>(rec.boxes[texts].ms)) {
          return "box " + Count(texts) + " stands at " + std::to_string(time) + " ms";
        }
        ++texts;
      } else if (type == 0x2F) {
        if (size != 0) return "an end of track with data";
        ended = true;
      } else if (type != 0x03 && type != 0x51) {
        return "a meta event of type " + std::to_string(type);
      }
      continue;
    }
    if (status < 0x80 || status >= 0xF0) return "status " + std::to_string(status);
    const int data = (status >> 4) == 0xC || (status >> 4) == 0xD ? 1 : 2;
    for (int i = 0; i < data; ++i) {
      std::uint8_t d = 0;
      if (!r.Byte(d)) return "a channel message cut short";
      if (d > 0x7F) return "a data byte above 127";
    }
    ++channelEvents;
  }
  if (!ended) return "the track does not end with an end of track";
  if (time != static_cast<std::uint64_t>(rec.end.at.ms)) {
    return "the track ends at " + std::to_string(time) + " ms, play at " +
           std::to_string(rec.end.at.ms);
  }
  if (channelEvents != carried) {
    return Count(channelEvents) + " channel messages in the file, " + Count(carried) +
           " that MIDI can carry in the recording";
  }
  if (markers != rec.sections.size()) {
    return Count(markers) + " markers for " + Count(rec.sections.size()) + " sections";
  }
  if (texts != rec.boxes.size()) {
    return Count(texts) + " text events for " + Count(rec.boxes.size()) + " boxes";
  }
  return {};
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
  if ((rec.boxesLeftOut == 0) != DescribeBoxesLeftOut(rec).empty()) {
    return "the boxes left out and their warning disagree";
  }
  return {};
}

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
  if (svg.size() > (std::size_t{1} << 20) + drawn * 400) {
    return "a roll of " + Count(svg.size()) + " bytes for " + Count(drawn) + " notes";
  }
  return {};
}

}  // namespace

ToolsRun RunToolsContract(std::string_view bytes, const ToolsRunOptions& options) {
  ToolsRun run;
  auto breach = [&](const std::string& tool, const std::string& what) {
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
    if (plain && options.macroCap == 0 && rec.bound == OfflineBound::kNone &&
        (rec.end.kind == EndKind::kFailure) != (checkStatus == 1)) {
      breach("check", "exit status " + std::to_string(checkStatus) + " for a play that ends " +
                          EndKindName(rec.end.kind));
    }

    const SmfFile smf = EncodeSmf(rec);
    run.smfBytes = smf.bytes.size();
    breach("export", CheckSmf(smf.bytes, rec));
    const std::size_t most = MostSmfBytes(rec);
    if (smf.bytes.size() > most) {
      breach("export", Count(smf.bytes.size()) + " bytes, past the most of " + Count(most));
    }

    breach("roll", CheckRoll(rec, run.rollBytes));

#ifdef QUAVLO_WITH_SYNTH
    if (options.render && rec.end.at.ms <= kMostRenderedMs && !FindSoundfont({}).empty()) {
      // A low rate, a short tail and one thread keep the synth's work small; the frames must
      // be exactly the ones of the schedule and the tail, and no sample is left unwritten.
      const RenderSettings settings{{}, 22050, 0.05, 1};
      std::vector<std::int16_t> samples;
      const std::string error = RenderPcm(rec, settings, samples);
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
    breach("tools", std::string("an exception escaped: ") + DescribeFailure(e));
  }
  return run;
}

}  // namespace quavlo
