// SPDX-License-Identifier: MIT
// Diagnostics of a song file: the file places of song places, the diagnostic record and its
// line, the failure lines, and the one way a song file is decoded and loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "song/file_encoding.h"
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
  // Without a song (it failed to load), every voice counts as written. The map reads bytes
  // again as it finds places: they must outlive it. It keeps little of them: the pieces of
  // the first 64 voices of each section and a mark every 4 KiB of the file, so that a file
  // of millions of line ends or separators costs no more than its bytes.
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

  // A place in the file, every 4 KiB or so, where the walks to a place start.
  struct TextMark {
    std::size_t fileOffset;  // in a line of the song text (past the title), or its end
    std::size_t textIndex;   // the song text's index there
  };
  struct LineMark {
    std::size_t fileOffset;  // never between the CR and the LF of a line end
    int line;                // the editor's line there, from 1
    std::size_t lineStart;   // where that line starts
  };
  std::string_view bytes_;
  std::vector<TextMark> textMarks_;
  std::vector<LineMark> lineMarks_;
  std::vector<Section> sections_;
  std::size_t textSize_ = 0;
  const Song* song_ = nullptr;
  char eol_ = '\r';  // the song's line end
};

// One diagnostic of a song, as the check, the song tools and the C API report it: the
// failure, a warning, or a note on the diagnostic before it (a macro reference that brought
// the text there).
struct Diagnostic {
  enum class Severity { kError, kWarning, kNote };
  Severity severity = Severity::kWarning;
  int line = -1;  // in the file; -1 when unknown
  int column = -1;
  Place place;            // -1 where it does not apply
  bool inserted = false;  // in text a macro inserted: line and column are its voice's
  std::string message;    // without place and severity
};

// "PATH:LINE:COL: warning: section S, voice V, offset O: TEXT", one line with its end, in the
// form of a compiler's messages (the severity error, warning or note after the place), with
// controls shown escaped as EscapeControls shows them.
std::string FormatDiagnostic(std::string_view path, const Diagnostic& diagnostic);

// Appends the diagnostic of place (its file place found in map, when given) and, for each
// macro reference that brought the text there, a note; a cause, when given, is a note at the
// place before those.
void AppendDiagnostics(std::vector<Diagnostic>& out, const SourceMap* map,
                       Diagnostic::Severity severity, const Place& place, std::string message,
                       const std::string& cause = {});

// Up to this much expanded text, the check names the file place of text that macro
// references inserted, with the chain of references.
inline constexpr std::size_t kMaxTracedExpansionBytes = 1u << 20;

// A notice of reading the file (a warning of DecodeSongFile) as a warning.
Diagnostic NoticeDiagnostic(const FileNotice& notice);

// The song loaded from bytes, noting the origins of inserted text while the expansion stays
// within kMaxTracedExpansionBytes. Throws SongError.
Song LoadSongForPlaces(std::string_view bytes);

// A song file decoded and loaded: the text the song was loaded from (Windows-1252), the
// song, and the warnings of reading the file.
struct LoadedFile {
  std::string text;
  Song song;
  std::vector<Diagnostic> warnings;
};

enum class LoadFor {
  kPlay,    // as the song plays
  kPlaces,  // noting the origins of inserted text, as LoadSongForPlaces does
};

// The one way a song file is read: decoded in the encoding, then loaded from its text. Throws
// FileTextError when the file cannot be decoded (out as it was), and SongError when the song
// does not load (out's text and warnings filled, to place the failure and report beside it).
void DecodeAndLoad(std::string file, FileEncoding encoding, LoadedFile& out,
                   LoadFor use = LoadFor::kPlay);

// The lines of a failure of the song loaded from bytes (Windows-1252), as the check prints
// them: "PATH:LINE:COL: error: section S, voice V, offset O: REASON" and a note for each
// macro reference that brought the text there. A failure without a song place (of the file
// itself) is placed at line and column when they are above 0. A cause, when given, is a
// note at the failure's place before the chain.
std::string FailureLines(std::string_view bytes, std::string_view shownPath, const Place& place,
                         const std::string& reason, int line = -1, int column = -1,
                         const std::string& cause = {});

// What made the failure of play at place, found by playing the song offline up to its first
// failure: that failure's cause when it is at place, else "".
std::string FailureCause(const Song& song, const Place& place);

}  // namespace quavlo
