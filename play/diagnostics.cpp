// SPDX-License-Identifier: MIT
// Diagnostics of a song file: the place map, the diagnostic lines and the failure lines.
#include "play/diagnostics.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "play/offline.h"
#include "play/text_escape.h"
#include "sequencer/voice_state.h"
#include "song/macros.h"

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

void AppendDiagnostics(std::vector<Diagnostic>& out, const SourceMap* map,
                       Diagnostic::Severity severity, const Place& place, std::string message,
                       const std::string& cause) {
  FilePlace f;
  if (map) f = map->Find(place);
  Diagnostic r;
  r.severity = severity;
  if (f.line > 0) {
    r.line = f.line;
    r.column = f.column;
  }
  r.place = place;
  r.inserted = f.inserted;
  r.message = std::move(message);
  if (!cause.empty()) {
    Diagnostic why = r;
    why.severity = Diagnostic::Severity::kNote;
    why.place = {};
    why.inserted = false;
    why.message = cause;
    out.push_back(std::move(r));
    out.push_back(std::move(why));
  } else {
    out.push_back(std::move(r));
  }
  for (const FilePlace::Step& step : f.chain) {
    Diagnostic note;
    note.severity = Diagnostic::Severity::kNote;
    note.line = step.line;
    note.column = step.column;
    note.message = "in the text inserted by \"" + step.reference + "\"";
    out.push_back(std::move(note));
  }
}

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

Diagnostic NoticeDiagnostic(const FileNotice& notice) {
  Diagnostic r;
  r.line = notice.line;
  r.column = notice.column;
  r.message = notice.message;
  return r;
}

void DecodeAndLoad(std::string file, FileEncoding encoding, LoadedFile& out, LoadFor use) {
  DecodedFile decoded = DecodeSongFile(file, encoding);
  out.text = decoded.TakeText(std::move(file));
  out.warnings.clear();
  if (decoded.warning) out.warnings.push_back(NoticeDiagnostic(*decoded.warning));
  out.song = Song();  // not held while the song loads
  out.song = use == LoadFor::kPlaces ? LoadSongForPlaces(out.text) : LoadSong(out.text);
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
  std::vector<Diagnostic> records;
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
    AppendDiagnostics(records, &map, Diagnostic::Severity::kError, place, reason, cause);
  } else {
    Diagnostic r;
    r.severity = Diagnostic::Severity::kError;
    r.line = line;
    r.column = column;
    r.message = reason;
    records.push_back(r);
  }
  std::string out;
  for (const Diagnostic& r : records) out += FormatDiagnostic(shownPath, r);
  return out;
}

std::string FormatDiagnostic(std::string_view path, const Diagnostic& diagnostic) {
  std::string out(path);
  if (diagnostic.line > 0) {
    out += ':' + std::to_string(diagnostic.line) + ':' + std::to_string(diagnostic.column);
  }
  switch (diagnostic.severity) {
    case Diagnostic::Severity::kError:
      out += ": error: ";
      break;
    case Diagnostic::Severity::kWarning:
      out += ": warning: ";
      break;
    case Diagnostic::Severity::kNote:
      out += ": note: ";
      break;
  }
  std::string at = SongError("", diagnostic.place).Describe();  // "section S, voice V, offset O: "
  if (diagnostic.inserted && at.size() >= 2)
    at.insert(at.size() - 2, ", in text inserted by a macro");
  // A message may quote song text or a character of the file (a C1 control, a
  // right-to-left override): the report reaches a terminal, so they are shown escaped.
  return EscapeControls(out + at + diagnostic.message) + '\n';
}

}  // namespace quavlo
