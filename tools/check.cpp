// SPDX-License-Identifier: MIT
// --check: the mistakes of a song that plays, as an editor's messages.
#include "tools/check.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

#include "play/offline.h"
#include "play/play_loop.h"
#include "play/sounding_notes.h"
#include "play/text_escape.h"
#include "sequencer/midi_device.h"
#include "sequencer/voice_state.h"
#include "song/file_encoding.h"
#include "song/macros.h"
#include "tools/check_findings.h"

namespace quavlo {

namespace {

struct Piece {
  std::size_t begin;
  std::size_t end;
};

Piece Trim(const std::string& text, Piece p) {
  while (p.begin < p.end && text[p.begin] == ' ') ++p.begin;
  while (p.end > p.begin && text[p.end - 1] == ' ') --p.end;
  return p;
}

// The ranges SplitTrimmed gives as pieces (without its empty last entry), the first
// maxPieces of them.
std::vector<Piece> SplitRanges(const std::string& text, Piece whole, char delim,
                               std::size_t maxPieces = std::numeric_limits<std::size_t>::max()) {
  std::vector<Piece> out;
  Piece rest = whole;
  while (out.size() < maxPieces) {
    const std::size_t at = text.find(delim, rest.begin);
    if (at == std::string::npos || at >= rest.end) {
      out.push_back(rest);
      return out;
    }
    out.push_back(Trim(text, {rest.begin, at}));
    rest = Trim(text, {at + 1, rest.end});
  }
  return out;
}

constexpr std::size_t kMarkBytes = 4096;

bool IsUpperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  return c <= '9' ? c - '0' : c - 'A' + 10;
}

}  // namespace

SourceMap::SourceMap(std::string_view bytes, const Song* song)
    : bytes_(bytes), song_(song), eol_(LineEndOf(bytes)) {
  // The song's own lines end at CR or CR LF (at LF in a file without CR); an editor's also at
  // a lone LF.
  std::string text;
  text.reserve(bytes.size());
  std::size_t start = 0;
  int line = 0;
  int editorLine = 1;
  std::size_t editorLineStart = 0;
  std::size_t nextLineMark = 0;
  std::size_t nextTextMark = 0;
  while (start < bytes.size()) {
    const std::size_t cr = bytes.find(eol_, start);
    const std::size_t stop = cr == std::string_view::npos ? bytes.size() : cr;
    for (std::size_t i = start; i <= stop && i < bytes.size(); ++i) {
      if (line > 0 && i >= nextTextMark) {
        textMarks_.push_back({i, text.size() + (i - start)});
        nextTextMark = i + kMarkBytes;
      }
      if (i >= nextLineMark) {
        lineMarks_.push_back({i, editorLine, editorLineStart});
        nextLineMark = i + kMarkBytes;
      }
      if (i < stop && bytes[i] == '\n') {
        ++editorLine;
        editorLineStart = i + 1;
      }
    }
    if (line > 0) text.append(bytes.substr(start, stop - start));
    if (cr == std::string_view::npos) break;
    start = cr + 1;
    if (eol_ == '\r' && start < bytes.size() && bytes[start] == '\n') ++start;
    ++editorLine;
    editorLineStart = start;
    ++line;
  }
  textSize_ = text.size();

  std::vector<Piece> sections = SplitRanges(text, {0, text.size()}, kSectionSeparator);
  for (std::size_t k = 0; k < sections.size(); ++k) {
    Section s;
    s.range = {sections[k].begin, sections[k].end};
    s.pasteAt = std::string::npos;
    // The "!P" pass reads the text as written: "!P" and two upper-case digits of a section.
    for (std::size_t i = s.range.begin; i + 4 <= s.range.end; ++i) {
      if (text[i] == '!' && text[i + 1] == 'P' && IsUpperHex(text[i + 2]) &&
          IsUpperHex(text[i + 3]) &&
          static_cast<std::size_t>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3])) <
              sections.size()) {
        s.pasteAt = i;
        break;
      }
    }
    // Places name voices 0 to 63 only.
    for (const Piece& v : SplitRanges(text, sections[k], kVoiceSeparator, kVoices)) {
      const std::size_t n = s.voices.size();
      // A voice with noted origins is not its text as written.
      const bool noted = song && song->origins.count({static_cast<int>(k), static_cast<int>(n)});
      bool written = !noted;
      if (song && !noted && n < static_cast<std::size_t>(kVoices) && k < song->voiceText.size()) {
        Text loaded = UpperAscii(std::string_view(text).substr(v.begin, v.end - v.begin));
        loaded += kVoicePadding;
        written = loaded == song->voiceText[k][n];
      }
      s.voices.push_back({v.begin, v.end});
      s.asWritten.push_back(written);
    }
    sections_.push_back(std::move(s));
  }
}

std::size_t SourceMap::FileOffset(std::size_t textIndex) const {
  if (textMarks_.empty()) return 0;
  // From the last mark at or before the index, line by line: a line's text ends where the
  // next line's begins, and the index belongs to the last line that begins at or before it.
  auto it = std::upper_bound(textMarks_.begin(), textMarks_.end(), textIndex,
                             [](std::size_t i, const TextMark& m) { return i < m.textIndex; });
  const TextMark& m = *(it == textMarks_.begin() ? it : it - 1);
  std::size_t offset = m.fileOffset;
  std::size_t index = m.textIndex;
  for (;;) {
    const std::size_t cr = bytes_.find(eol_, offset);
    if (cr == std::string_view::npos) break;
    const std::size_t lineEnd = index + (cr - offset);
    std::size_t next = cr + 1;
    if (eol_ == '\r' && next < bytes_.size() && bytes_[next] == '\n') ++next;
    if (textIndex < lineEnd || next >= bytes_.size()) break;
    offset = next;
    index = lineEnd;
  }
  return offset + (textIndex - index);
}

FilePlace SourceMap::At(std::size_t textIndex, int extraColumns) const {
  const std::size_t off = FileOffset(std::min(textIndex, textSize_));
  FilePlace p;
  std::size_t lineStart = 0;
  p.line = 1;
  if (!lineMarks_.empty()) {
    auto it = std::upper_bound(lineMarks_.begin(), lineMarks_.end(), off,
                               [](std::size_t o, const LineMark& m) { return o < m.fileOffset; });
    const LineMark& m = *(it == lineMarks_.begin() ? it : it - 1);
    p.line = m.line;
    lineStart = m.lineStart;
    // The line ends between the mark and the place.
    for (std::size_t i = m.fileOffset; i < off && i < bytes_.size(); ++i) {
      if (bytes_[i] != '\r' && bytes_[i] != '\n') continue;
      std::size_t next = i + 1;
      if (bytes_[i] == '\r' && next < bytes_.size() && bytes_[next] == '\n') ++next;
      if (next > off) break;
      ++p.line;
      lineStart = next;
      i = next - 1;
    }
  }
  p.column = static_cast<int>(off - lineStart) + 1 + extraColumns;
  return p;
}

bool SourceMap::Intact(TextOrigins::Source piece) const {
  if (piece.section < 0 || static_cast<std::size_t>(piece.section) >= sections_.size()) {
    return false;
  }
  const Section& s = sections_[static_cast<std::size_t>(piece.section)];
  if (s.pasteAt == std::string::npos) return true;
  return piece.voice >= 0 && static_cast<std::size_t>(piece.voice) < s.voices.size() &&
         s.voices[static_cast<std::size_t>(piece.voice)].end <= s.pasteAt;
}

FilePlace SourceMap::InPiece(int section, int voice, std::int32_t offset) const {
  const Section& s = sections_[static_cast<std::size_t>(section)];
  if (voice < 0 || static_cast<std::size_t>(voice) >= s.voices.size()) return At(s.range.begin);
  const Range& r = s.voices[static_cast<std::size_t>(voice)];
  const std::size_t length = r.end - r.begin;
  if (offset < 0) return At(r.begin);
  const auto o = static_cast<std::size_t>(offset);
  if (o < length) return At(r.begin + o);
  // In the padding after the text, or past its end: just after the last character.
  if (length > 0) return At(r.end - 1, 1);
  return At(r.begin);
}

FilePlace SourceMap::Find(const Place& place) const {
  if (place.section < 0 || static_cast<std::size_t>(place.section) >= sections_.size()) {
    return {};
  }
  const Section& s = sections_[static_cast<std::size_t>(place.section)];
  if (place.voice < 0) return At(s.range.begin);
  const auto v = static_cast<std::size_t>(place.voice);
  // A pasted section ahead of the voice can bring voices of its own: the numbers move.
  if (v >= s.voices.size() || s.pasteAt < s.voices[v].begin) {
    FilePlace p = At(s.range.begin);
    p.inserted = true;
    return p;
  }
  if (song_ && place.offset >= 0) {
    auto it = song_->origins.find({place.section, place.voice});
    const TextOrigins::Origin o = it != song_->origins.end()
                                      ? it->second.Find(place.offset, {place.section, place.voice})
                                      : TextOrigins::Origin{};
    bool found = it != song_->origins.end() && Intact(o.written);
    for (const TextOrigins::Step& step : o.chain) found = found && Intact(step.in);
    if (found) {
      FilePlace p = InPiece(o.written.section, o.written.voice, o.offset);
      for (const TextOrigins::Step& step : o.chain) {
        const FilePlace at = InPiece(step.in.section, step.in.voice, step.offset);
        p.chain.push_back({step.reference, at.line, at.column});
      }
      return p;
    }
  }
  if (!s.asWritten[v]) {
    FilePlace p = At(s.voices[v].begin);
    p.inserted = true;
    return p;
  }
  return InPiece(place.section, place.voice, place.offset);
}

namespace {

std::string Duration(std::int64_t ms) {
  char buf[48];
  const long long s = ms / 1000;
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%03lld", s / 3600, s / 60 % 60, s % 60,
                  static_cast<long long>(ms % 1000));
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld.%03lld", s / 60, s % 60,
                  static_cast<long long>(ms % 1000));
  }
  return buf;
}

const char* KindName(std::uint32_t kind) {
  switch (kind) {
    case 0x8:
      return "note-off";
    case 0x9:
      return "note-on";
    case 0xA:
      return "key pressure";
    case 0xB:
      return "control change";
    case 0xC:
      return "program change";
    case 0xD:
      return "channel pressure";
    case 0xE:
      return "pitch bend";
    default:
      return "message";
  }
}

// Why a message cannot travel as MIDI, in words.
std::string Uncarried(std::int32_t packed) {
  const auto u = static_cast<std::uint32_t>(packed);
  const std::uint32_t kind = (u >> 4) & 0xF;
  const std::uint32_t ch = u & 0xF;
  const std::uint32_t d1 = (u >> 8) & 0xFF;
  const std::uint32_t d2 = (u >> 16) & 0xFF;
  const std::string channel = " on channel " + std::to_string(ch);
  if (kind == 0x9 && d1 > 127) {
    return "note number " + std::to_string(d1) + " is above 127" + channel +
           ": MIDI cannot carry it, so the note is not heard";
  }
  if (kind == 0xB && (u >> 24) == 0) {
    return "control change " + std::to_string(d1) + " = " + std::to_string(d2) + channel +
           ": MIDI cannot carry a value above 127, so the message is dropped";
  }
  return std::string(KindName(kind)) + channel + " with the bytes " + std::to_string(d1) + " " +
         std::to_string(d2) +
         ": MIDI cannot carry a data byte above 127, so the "
         "message is dropped";
}

constexpr std::size_t kMaxWarningPlaces = 200;

// Watches what the song sends: counts, and the messages MIDI cannot carry by place.
class CheckOutput : public MessageOut, public MessageBox {
 public:
  explicit CheckOutput(const PlayState& st) : st_(st) {}

  void Send(const Stamp& at, std::int32_t packed) override {
    if (at.voice < 0) return;  // the start-up and the end
    const auto u = static_cast<std::uint32_t>(packed);
    const std::uint32_t kind = (u >> 4) & 0xF;
    const std::uint32_t ch = u & 0xF;
    channels.set(ch);
    if (FitsMidi(packed)) sounding.Take(u);
    if (kind == 0x9 && ((u >> 16) & 0xFF) > 0) ++notes;
    if (kind == 0xC) programs[ch].insert(static_cast<int>((u >> 8) & 0xFF));
    // A note-off belongs to its note-on, which is reported.
    if (FitsMidi(packed) || kind == 0x8) return;
    const Place place{st_.player.currentSection, at.voice,
                      st_.voices[static_cast<std::size_t>(at.voice)].pos};
    Warn(place, Uncarried(packed));
  }
  void Show(const Stamp&, std::string_view) override { ++boxes; }

  void Warn(const Place& place, const std::string& text) {
    const auto key = std::make_tuple(place.section, place.voice, place.offset, text);
    auto it = index_.find(key);
    if (it != index_.end()) {
      ++warnings[it->second].count;
      return;
    }
    if (warnings.size() >= kMaxWarningPlaces) {
      ++moreWarnings;
      return;
    }
    index_.emplace(key, warnings.size());
    warnings.push_back({place, text, 1});
  }

  struct Warning {
    Place place;
    std::string text;
    std::size_t count;
  };
  std::vector<Warning> warnings;
  std::size_t moreWarnings = 0;
  std::bitset<16> channels;
  std::array<std::set<int>, 16> programs;
  std::size_t notes = 0;
  SoundingNotes sounding;
  std::size_t boxes = 0;

 private:
  const PlayState& st_;
  std::map<std::tuple<int, int, int, std::string>, std::size_t> index_;
};

// The record of a place and, for each reference that brought the text there, a note.
void AddRecords(std::vector<CheckRecord>& out, const SourceMap* map, CheckRecord::Severity severity,
                const Place& place, std::string message, const std::string& cause = {}) {
  FilePlace f;
  if (map) f = map->Find(place);
  CheckRecord r;
  r.severity = severity;
  if (f.line > 0) {
    r.line = f.line;
    r.column = f.column;
  }
  r.place = place;
  r.inserted = f.inserted;
  r.message = std::move(message);
  if (!cause.empty()) {
    CheckRecord why = r;
    why.severity = CheckRecord::Severity::kNote;
    why.place = {};
    why.inserted = false;
    why.message = cause;
    out.push_back(std::move(r));
    out.push_back(std::move(why));
  } else {
    out.push_back(std::move(r));
  }
  for (const FilePlace::Step& step : f.chain) {
    CheckRecord note;
    note.severity = CheckRecord::Severity::kNote;
    note.line = step.line;
    note.column = step.column;
    note.message = "in the text inserted by \"" + step.reference + "\"";
    out.push_back(std::move(note));
  }
}

// The reason of a failure without the place that Describe puts in front.
std::string Reason(const std::string& detail, const Place& place) {
  const std::string prefix = SongError("", place).Describe();
  if (place.section >= 0 && detail.compare(0, prefix.size(), prefix) == 0) {
    return detail.substr(prefix.size());
  }
  return detail;
}

int VoiceCount(const Song& song, int section) {
  const auto& done = song.voiceDone[static_cast<std::size_t>(section)];
  return static_cast<int>(std::count(done.begin(), done.end(), false));
}

std::string SectionsOfSong(const Song& song) {
  const int n = song.lastSection + 1;
  return "the song has " + std::to_string(n) + (n == 1 ? " section, 00" : " sections, 00") +
         (n > 1 ? " to " + HexPad(n - 1, 2) : std::string());
}

std::string VoicesOfSection(const Song& song, int section) {
  const int n = VoiceCount(song, section);
  return "section " + HexPad(section, 2) + " has " + std::to_string(n) +
         (n == 1 ? " voice" : " voices") + ", and voice numbers end at 3F";
}

// Why a reference left in the text names nothing, when its number is out of range: how many
// sections or voices there are. Empty when the number names something (the reference came
// too late in the order of replacement, or "!P" was written in lower case).
std::string NamesNothing(const Song& song, int section, char kind, const std::string& digits) {
  auto number = [&](std::size_t at) {
    return HexValue(digits[at]) * 16 + HexValue(digits[at + 1]);
  };
  if (kind == 'P' && number(0) > song.lastSection) return " (" + SectionsOfSong(song) + ")";
  if (kind == 'T' && number(0) >= kVoices) return " (" + VoicesOfSection(song, section) + ")";
  if (kind == 'X' && number(0) > song.lastSection) return " (" + SectionsOfSong(song) + ")";
  if (kind == 'X' && number(2) >= kVoices) return " (" + VoicesOfSection(song, number(0)) + ")";
  return "";
}

// Calls warn(place, text) for each "!T" nn and "!X" ssvv that named a voice the song does not
// have and so was replaced by spaces only. The macro passes note their replacements only for
// the check (and below its expansion bound); without the notes nothing is found.
template <typename Warn>
void WarnEmptyReferences(const Song& song, Warn warn) {
  for (const auto& [cell, origins] : song.origins) {
    for (const TextOrigins::Replacement& r : origins.Replacements()) {
      const int s = r.source.section;
      const int v = r.source.voice;
      if (s < 0 || s > song.lastSection || v < 0 || v >= kVoices) continue;
      if (!song.voiceDone[static_cast<std::size_t>(s)][static_cast<std::size_t>(v)]) continue;
      const int n = VoiceCount(song, s);
      const std::string last = n > 1 ? " to " + HexPad(n - 1, 2) : std::string();
      const std::string text = "the reference \"" + r.reference + "\" names voice " + HexPad(v, 2) +
                               " of section " + HexPad(s, 2) + ", which has " + std::to_string(n) +
                               (n == 1 ? " voice" : " voices") + " (00" + last +
                               "): it is replaced by spaces only";
      warn(Place{cell.first, cell.second, r.at}, text);
    }
  }
}

// Calls warn(place, text) for each "!P" nn, "!T" nn and "!X" ssvv left in the loaded text.
template <typename Warn>
void WarnReferences(const Song& song, Warn warn) {
  for (int k = 0; k <= song.lastSection; ++k) {
    for (int v = 0; v < kVoices; ++v) {
      const Text& t = song.voiceText[static_cast<std::size_t>(k)][static_cast<std::size_t>(v)];
      for (std::size_t i = 0; i + 3 < t.size(); ++i) {
        if (t[i] != '!' || (t[i + 1] != 'P' && t[i + 1] != 'T' && t[i + 1] != 'X')) continue;
        const std::size_t digits = t[i + 1] == 'X' ? 4 : 2;
        if (i + 2 + digits > t.size()) continue;
        bool hex = true;
        for (std::size_t d = 0; d < digits; ++d) hex = hex && IsUpperHex(t[i + 2 + d]);
        if (!hex) continue;
        warn(Place{k, v, static_cast<int>(i)},
             "the reference \"" + t.substr(i, 2 + digits) + "\" was not replaced" +
                 NamesNothing(song, k, t[i + 1], t.substr(i + 2, digits)) +
                 ": it stays in the text and is read as commands");
      }
    }
  }
}

void PlaceOfByte(std::string_view bytes, std::size_t at, CheckRecord& r) {
  LineAndColumn(bytes, at, r.line, r.column);
}

CheckRecord Warning(std::string message) {
  CheckRecord r;
  r.message = std::move(message);
  return r;
}

std::string EndText(const PlayEnd& end, OfflineBound bound) {
  switch (end.kind) {
    case EndKind::kFinished:
      return "after the last section";
    case EndKind::kTempo:
      return "where the song sets the tempo to 0";
    case EndKind::kNewerVersion:
      return "where the song asks for a newer player";
    case EndKind::kFailure:
      return "at the failure above";
    case EndKind::kLimit:
      if (bound == OfflineBound::kNone) return "at the tick limit";
      return "stopped there: " + DescribeBound(bound);
    default:
      return EndKindName(end.kind);
  }
}

}  // namespace

Song LoadSongForPlaces(std::string_view bytes) {
  Song song = LoadSong(bytes);
  // Noting where inserted text comes from takes memory in proportion to the expanded text
  // and the references in it; past this size (far above any real song) a place in inserted
  // text is given as its voice's start instead.
  std::size_t expanded = 0;
  for (int k = 0; k <= song.lastSection; ++k) {
    for (const Text& t : song.voiceText[static_cast<std::size_t>(k)]) expanded += t.size();
  }
  if (expanded <= kMaxTracedExpansionBytes) {
    song = Song();  // not held while the song loads again
    song = LoadSongForCheck(bytes);
  }
  return song;
}

CheckRecord RecordOf(const FileNotice& notice) {
  CheckRecord r;
  r.line = notice.line;
  r.column = notice.column;
  r.message = notice.message;
  return r;
}

CheckResult CheckSong(std::string_view file, std::string_view shownPath,
                      std::optional<std::int32_t> tickLimit, FileEncoding encoding) {
  CheckResult result;
  DecodedFile decoded;
  try {
    decoded = DecodeSongFile(file, encoding);
  } catch (const FileTextError& e) {
    CheckRecord r;
    r.severity = CheckRecord::Severity::kError;
    r.line = e.line();
    r.column = e.column();
    r.message = e.reason();
    result.records.push_back(r);
    result.report = FormatRecord(shownPath, r);
    result.exitStatus = 1;
    return result;
  }
  const std::string_view bytes = decoded.Text(file);
  std::vector<CheckRecord> fileWarnings;
  if (decoded.warning) fileWarnings.push_back(RecordOf(*decoded.warning));
  Song song;
  try {
    song = LoadSongForPlaces(bytes);
  } catch (const SongError& e) {
    std::optional<SourceMap> map;
    if (e.HasPlace()) map.emplace(bytes, nullptr);
    AddRecords(result.records, map ? &*map : nullptr, CheckRecord::Severity::kError, e.place(),
               e.reason(), e.cause());
    result.records.insert(result.records.end(), fileWarnings.begin(), fileWarnings.end());
    for (const CheckRecord& r : result.records) result.report += FormatRecord(shownPath, r);
    result.exitStatus = 1;
    return result;
  }
  return CheckLoadedSong(bytes, song, shownPath, tickLimit, fileWarnings);
}

std::string FailureCause(const Song& song, const Place& place) {
  const Recording rec = RecordSong(song);
  const Place& at = rec.end.place;
  if (rec.end.kind != EndKind::kFailure || at.section != place.section || at.voice != place.voice ||
      at.offset != place.offset) {
    return {};
  }
  return rec.end.cause;
}

std::string FailureLines(std::string_view bytes, std::string_view shownPath, const Place& place,
                         const std::string& reason, int line, int column,
                         const std::string& cause) {
  std::vector<CheckRecord> records;
  if (place.section >= 0) {
    Song song;
    bool loaded = false;
    try {
      song = LoadSongForPlaces(bytes);
      loaded = true;
    } catch (const std::exception&) {
      // A failure of loading: its place is found in the text as written.
    }
    const SourceMap map(bytes, loaded ? &song : nullptr);
    AddRecords(records, &map, CheckRecord::Severity::kError, place, reason, cause);
  } else {
    CheckRecord r;
    r.severity = CheckRecord::Severity::kError;
    r.line = line;
    r.column = column;
    r.message = reason;
    records.push_back(r);
  }
  std::string out;
  for (const CheckRecord& r : records) out += FormatRecord(shownPath, r);
  return out;
}

CheckResult CheckLoadedSong(std::string_view bytes, const Song& song, std::string_view shownPath,
                            std::optional<std::int32_t> tickLimit,
                            const std::vector<CheckRecord>& fileWarnings) {
  std::ostringstream out;
  CheckResult result;
  const SourceMap map(bytes, &song);

  PlayState st = InitialPlayState(song);
  CheckOutput check(st);
  MidiDevice midi(check);
  OfflineClock clock;
  PlayOptions options;
  options.commandLimit = kOfflineCommandLimit;
  options.tickLimit = tickLimit;
  PlayEnd end = Play(song, st, midi, check, clock, options);
  OfflineBound bound = OfflineBound::kNone;
  if (end.kind == EndKind::kInterrupted && clock.reached()) {
    end.kind = EndKind::kLimit;
    bound = OfflineBound::kHour;
  }
  WarnReferences(song, [&](const Place& place, std::string text) { check.Warn(place, text); });
  WarnEmptyReferences(song, [&](const Place& place, std::string text) { check.Warn(place, text); });

  std::vector<CheckRecord>& records = result.records;
  const FindingList findings = FindSilentMistakes(song, kMaxCheckFindings);
  for (const Finding& f : findings.findings) {
    AddRecords(records, &map, CheckRecord::Severity::kWarning, f.place, f.message);
  }
  if (findings.more > 0) {
    records.push_back(Warning(std::to_string(findings.more) + " more mistakes at other places"));
  }
  if (end.kind == EndKind::kFailure) {
    AddRecords(records, &map, CheckRecord::Severity::kError, end.place,
               Reason(end.detail, end.place), end.cause);
    result.exitStatus = 1;
  }
  records.insert(records.end(), fileWarnings.begin(), fileWarnings.end());
  for (const CheckOutput::Warning& w : check.warnings) {
    std::string text = w.text;
    if (w.count > 1) text += " (" + std::to_string(w.count) + " times)";
    AddRecords(records, &map, CheckRecord::Severity::kWarning, w.place, std::move(text));
  }
  if (check.moreWarnings > 0) {
    records.push_back(Warning(std::to_string(check.moreWarnings) + " more at other places"));
  }
  if (bound != OfflineBound::kNone) {
    records.push_back(Warning(DescribeBound(bound) + "; the check stopped at " +
                              Duration(end.at.ms) + ", in section " +
                              std::to_string(int{st.player.currentSection})));
  }
  for (const CheckRecord& r : records) result.report += FormatRecord(shownPath, r);

  out << "summary of " << shownPath << ":\n";
  out << "  sections: " << song.lastSection + 1 << " (voices in each:";
  for (int k = 0; k <= song.lastSection; ++k) {
    const auto& done = song.voiceDone[static_cast<std::size_t>(k)];
    out << ' ' << std::count(done.begin(), done.end(), false);
  }
  out << ")\n";
  out << "  duration: " << Duration(end.at.ms) << " (" << end.at.pass
      << (end.at.pass == 1 ? " tick" : " ticks") << "), ends " << EndText(end, bound) << '\n';
  out << "  notes: " << check.notes << " (at most " << check.sounding.peak()
      << " sounding at once)\n";
  out << "  channels:";
  if (check.channels.none()) out << " none";
  for (std::size_t c = 0; c < 16; ++c) {
    if (check.channels[c]) out << ' ' << c;
  }
  out << '\n';
  out << "  programs:";
  bool any = false;
  for (std::size_t c = 0; c < 16; ++c) {
    if (check.programs[c].empty()) continue;
    out << (any ? "; " : " ") << "channel " << c << ':';
    bool first = true;
    for (int p : check.programs[c]) {
      out << (first ? " " : ", ") << p << ' ' << GeneralMidiName(p);
      first = false;
    }
    any = true;
  }
  if (!any) out << " none (each channel keeps its synth's default)";
  out << '\n';
  if (check.boxes > 0) out << "  message boxes: " << check.boxes << '\n';
  result.summary = out.str();
  result.report += result.summary;
  return result;
}

std::string FormatRecord(std::string_view path, const CheckRecord& record) {
  std::string out(path);
  if (record.line > 0) {
    out += ':' + std::to_string(record.line) + ':' + std::to_string(record.column);
  }
  switch (record.severity) {
    case CheckRecord::Severity::kError:
      out += ": error: ";
      break;
    case CheckRecord::Severity::kWarning:
      out += ": warning: ";
      break;
    case CheckRecord::Severity::kNote:
      out += ": note: ";
      break;
  }
  std::string at = SongError("", record.place).Describe();  // "section S, voice V, offset O: "
  if (record.inserted && at.size() >= 2) at.insert(at.size() - 2, ", in text inserted by a macro");
  // A message may quote song text or a character of the file (a C1 control, a
  // right-to-left override): the report reaches a terminal, so they are shown escaped.
  return EscapeControls(out + at + record.message) + '\n';
}

std::vector<CheckRecord> LoadWarnings(std::string_view bytes, const Song& song,
                                      const std::vector<CheckRecord>& fileWarnings) {
  std::vector<CheckRecord> out;
  if (const std::size_t nul = bytes.find('\0'); nul != std::string_view::npos) {
    CheckRecord r = Warning("the file holds a NUL byte at offset " + std::to_string(nul) +
                            ": it looks binary (or UTF-16); its bytes are read as song text");
    PlaceOfByte(bytes, nul, r);
    out.push_back(std::move(r));
  }
  out.insert(out.end(), fileWarnings.begin(), fileWarnings.end());
  const SourceMap map(bytes, &song);
  std::size_t references = 0;
  std::size_t more = 0;
  WarnReferences(song, [&](const Place& place, std::string text) {
    if (references == kMaxWarningPlaces) {
      ++more;
      return;
    }
    ++references;
    AddRecords(out, &map, CheckRecord::Severity::kWarning, place, std::move(text));
  });
  if (more > 0) out.push_back(Warning(std::to_string(more) + " more at other places"));
  return out;
}

}  // namespace quavlo
