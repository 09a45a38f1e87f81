#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "song/song_error.h"
#include "song/song_file.h"

namespace quavlo {

// Where a place of the loaded song lies in the file: line and column as an editor counts
// them (a line ends at CR, CR LF or LF; columns count bytes from 1).
struct FilePlace {
  int line = 0;
  int column = 0;
  // The voice's text is not the text as written and the macro passes left no origins for it
  // (or a pasted section moved its voices): the line and column are those of the voice or its
  // section.
  bool inserted = false;
  // The references that brought the character there, innermost first: each with the place
  // where it is written.
  struct Step {
    std::string reference;
    int line = 0;
    int column = 0;
  };
  std::vector<Step> chain;
};

// Maps offsets of the loaded voices back to the file they were loaded from.
class SourceMap {
 public:
  // Without a song (it failed to load), every voice counts as written.
  SourceMap(std::string_view bytes, const Song* song);
  // The file place of a loaded place; line 0 when the place names no section.
  FilePlace Find(const Place& place) const;

 private:
  struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  struct Section {
    Range range;
    std::vector<Range> voices;
    std::vector<bool> asWritten;  // the loaded text is the piece as written
    std::size_t pasteAt;          // offset of the first "!P" reference that applies, or npos
  };
  std::size_t FileOffset(std::size_t textIndex) const;
  FilePlace At(std::size_t textIndex, int extraColumns = 0) const;
  // The piece is loaded as it is written: no pasted section comes before its end.
  bool Intact(TextOrigins::Source piece) const;
  // An offset of a voice's piece as written; past its text, just after its last character.
  FilePlace InPiece(int section, int voice, std::int32_t offset) const;

  struct Line {
    std::size_t textStart;   // index in the song text
    std::size_t fileOffset;  // where the line's bytes start in the file
  };
  std::vector<Line> songLines_;
  std::vector<std::size_t> editorLines_;  // file offsets where an editor's lines start
  std::vector<Section> sections_;
  std::size_t textSize_ = 0;
  const Song* song_ = nullptr;
};

// One line of a check's report as a record: the failure, a warning, or a note on the record
// before it (a macro reference that brought the text there).
struct CheckRecord {
  enum class Severity { kError, kWarning, kNote };
  Severity severity = Severity::kWarning;
  int line = -1;  // in the file; -1 when unknown
  int column = -1;
  Place place;            // -1 where it does not apply
  bool inserted = false;  // in text a macro inserted: line and column are its voice's
  std::string message;    // without place and severity
};

// "PATH:LINE:COL: section S, voice V, offset O: warning: TEXT", one line with its end.
std::string FormatRecord(std::string_view path, const CheckRecord& record);

struct CheckResult {
  std::string report;  // lines for standard output: the records, then the summary
  int exitStatus = 0;  // 0: it would play without failure
  std::vector<CheckRecord> records;
  std::string summary;  // "summary of PATH:" and its lines; empty when the song did not load
};

// What loads but is most likely not meant: a NUL byte, a section separator saved in UTF-8,
// and macro references left in the loaded text, each with its file place.
std::vector<CheckRecord> LoadWarnings(std::string_view bytes, const Song& song);

// Up to this much expanded text, the check names the file place of text that macro
// references inserted, with the chain of references.
inline constexpr std::size_t kMaxTracedExpansionBytes = 1u << 20;

// Loads and plays the song's bytes offline and reports, in the style of a compiler's
// messages ("PATH:LINE:COL: section S, voice V, offset O: ..."), the failure if any, the
// warnings, then a summary. shownPath names the file in the report.
CheckResult CheckSong(std::string_view bytes, std::string_view shownPath);
// The same on the song loaded from those bytes.
CheckResult CheckLoadedSong(std::string_view bytes, const Song& song, std::string_view shownPath);

}  // namespace quavlo
