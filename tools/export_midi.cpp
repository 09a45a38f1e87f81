#include "tools/export_midi.h"

#include <string_view>
#include <tuple>
#include <utility>

#include "play/text_escape.h"
#include "song/song_error.h"

namespace quavlo {

namespace {

void Be(std::string& out, std::uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Writes the file's header and its one track in one string, which it hands over at the end
// (a copy would hold the whole file twice).
class TrackWriter {
 public:
  TrackWriter() {
    bytes_ = "MThd";
    Be(bytes_, 6, 4);
    Be(bytes_, 0, 2);  // format 0
    Be(bytes_, 1, 2);  // one track
    Be(bytes_, kSmfDivision, 2);
    bytes_ += "MTrk";
    Be(bytes_, 0, 4);  // the track's length, set at the end
  }

  // A delta time since the last event, as a variable-length quantity.
  void At(std::int64_t ms) {
    const std::int64_t delta = ms - last_;
    if (delta < 0 || delta > 0x0FFFFFFF) {
      throw SongError("a time step of " + std::to_string(delta) + " ms does not fit a MIDI file");
    }
    last_ = ms;
    Quantity(static_cast<std::uint32_t>(delta));
  }

  void Meta(std::int64_t ms, std::uint8_t type, std::string_view data) {
    At(ms);
    bytes_ += '\xFF';
    bytes_ += static_cast<char>(type);
    Quantity(static_cast<std::uint32_t>(data.size()));
    bytes_ += data;
  }

  void Channel(std::int64_t ms, std::uint32_t packed) {
    At(ms);
    const std::uint32_t status = packed & 0xFF;
    bytes_ += static_cast<char>(status);
    bytes_ += static_cast<char>((packed >> 8) & 0x7F);
    // Program change and channel pressure carry one data byte.
    const std::uint32_t kind = status >> 4;
    if (kind != 0xC && kind != 0xD) bytes_ += static_cast<char>((packed >> 16) & 0x7F);
  }

  void Reserve(std::size_t bytes) { bytes_.reserve(bytes); }

  std::string Finish() {
    std::string length;
    Be(length, static_cast<std::uint32_t>(bytes_.size() - kHeaderBytes), 4);
    bytes_.replace(kHeaderBytes - 4, 4, length);
    return std::move(bytes_);
  }

 private:
  void Quantity(std::uint32_t v) {
    char buf[4];
    int n = 0;
    buf[n++] = static_cast<char>(v & 0x7F);
    while ((v >>= 7) != 0) buf[n++] = static_cast<char>(0x80 | (v & 0x7F));
    while (n > 0) bytes_ += buf[--n];
  }

  static constexpr std::size_t kHeaderBytes = 22;  // the file's header and the track's
  std::string bytes_;
  std::int64_t last_ = 0;
};

}  // namespace

std::size_t MostSmfBytes(const Recording& rec) {
  // The headers, the name (three bytes of UTF-8 at most for each of the title's), the tempo
  // and the end; at most 7 bytes a message, 18 a section's marker, 10 and the text a box.
  std::size_t most = 64 + 3 * rec.title.size() + 7 * rec.messages.size() + 18 * rec.sections.size();
  for (const RecordedMark& b : rec.boxes) most += 10 + 3 * b.text.size();
  return most;
}

SmfFile EncodeSmf(const Recording& rec) {
  SmfFile file;
  TrackWriter track;
  track.Reserve(MostSmfBytes(rec));  // so that the string never grows by copying
  track.Meta(0, 0x03, Cp1252ToUtf8(rec.title));
  std::string tempo;
  Be(tempo, kSmfTempo, 3);
  track.Meta(0, 0x51, tempo);

  // Marks and boxes go in before the message they were recorded ahead of.
  std::size_t s = 0;
  std::size_t b = 0;
  auto marksBefore = [&](std::size_t index) {
    for (;;) {
      const bool section = s < rec.sections.size() && rec.sections[s].before <= index;
      const bool box = b < rec.boxes.size() && rec.boxes[b].before <= index;
      // Both were recorded ahead of the same message or between the same two: they go in the
      // order they happened, by time (a box of the last tick of a section, then the next
      // section's start a tick later), and at the same time a section's start before the
      // boxes of its first tick.
      if (section && (!box || std::tie(rec.sections[s].before, rec.sections[s].ms) <=
                                  std::tie(rec.boxes[b].before, rec.boxes[b].ms))) {
        const RecordedMark& m = rec.sections[s++];
        track.Meta(m.ms, 0x06, "section " + std::to_string(m.value));
      } else if (box) {
        const RecordedMark& m = rec.boxes[b++];
        track.Meta(m.ms, 0x01, Cp1252ToUtf8(m.text));
      } else {
        return;
      }
    }
  };
  for (std::size_t i = 0; i < rec.messages.size(); ++i) {
    marksBefore(i);
    const RecordedMessage& m = rec.messages[i];
    if (!FitsMidi(m.packed)) {
      ++file.dropped;
      continue;
    }
    track.Channel(m.ms, static_cast<std::uint32_t>(m.packed));
  }
  marksBefore(rec.messages.size());
  track.Meta(rec.end.at.ms, 0x2F, {});

  file.bytes = track.Finish();
  return file;
}

}  // namespace quavlo
