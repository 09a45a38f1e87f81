// SPDX-License-Identifier: MIT
// The check of a song file: its failure, its warnings and a summary, as a report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "play/diagnostics.h"
#include "song/file_encoding.h"
#include "song/song_error.h"
#include "song/song_file.h"

namespace quavlo {

// What loads but is most likely not meant: a NUL byte, the warnings of reading the file
// (DecodeSongFile's, a section separator saved in UTF-8, as diagnostics), and macro
// references left in the loaded text, each with its file place.
std::vector<Diagnostic> LoadWarnings(std::string_view bytes, const Song& song,
                                     const std::vector<Diagnostic>& fileWarnings = {});

// A stretch of play in one section: from the time it starts to the next section's start or
// the end of play, in ms.
struct SectionTime {
  int section = 0;
  std::int64_t fromMs = 0;
  std::int64_t toMs = 0;
};

struct CheckResult {
  std::string report;  // lines for standard output: the records, then the summary
  int exitStatus = 0;  // 0: it would play without failure
  std::vector<Diagnostic> records;
  std::string summary;  // "summary of PATH:" and its lines; empty when the song did not load
  std::vector<SectionTime> sectionTimes;  // in the order of play; empty when it did not load
};

// Reads the file's bytes in the encoding, loads and plays the song offline and reports, in
// the form of a compiler's messages ("PATH:LINE:COL: error: section S, voice V, offset O:
// ..."), the failure if any, the warnings, then a summary. shownPath names the file in the
// report. A tick limit, when given, ends the play there, as a stop would. cancelled, when
// given, is asked between ticks and every few thousand commands: true ends the play at once,
// and the result is then of no use (an editor's check that a newer text has overtaken).
CheckResult CheckSong(std::string_view file, std::string_view shownPath,
                      std::optional<std::int32_t> tickLimit = {},
                      FileEncoding encoding = FileEncoding::kAuto, bool (*cancelled)() = nullptr);
// The same on the song loaded from those (Windows-1252) bytes; fileWarnings come after the
// failure.
CheckResult CheckLoadedSong(std::string_view bytes, const Song& song, std::string_view shownPath,
                            std::optional<std::int32_t> tickLimit = {},
                            const std::vector<Diagnostic>& fileWarnings = {},
                            bool (*cancelled)() = nullptr);

}  // namespace quavlo
