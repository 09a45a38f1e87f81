// SPDX-License-Identifier: MIT
// The one load path (decode, then load, with the file's warnings) and the trace line.
#include "play/diagnostics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "play/trace.h"

namespace quavlo {
namespace {

// What each use of the load path is given, for each way a file can be read.
TEST(DecodeAndLoad, GivesTheTextTheSongAndTheFilesWarnings) {
  const std::string utf8Sep = "\xC3\xBE";  // "þ" saved in UTF-8
  const struct {
    const char* name;
    std::string file;
    FileEncoding encoding;
    std::string text;  // the Windows-1252 text the song is loaded from
    std::size_t warnings;
    int sections;
  } cases[] = {
      {"Windows-1252 as it is",
       "T\r\nC\xFE"
       "D\r\n",
       FileEncoding::kAuto,
       "T\r\nC\xFE"
       "D\r\n",
       0, 2},
      {"the UTF-8 mark makes it UTF-8", "\xEF\xBB\xBFT\r\nC" + utf8Sep + "D\r\n",
       FileEncoding::kAuto,
       "T\r\nC\xFE"
       "D\r\n",
       0, 2},
      {"UTF-8 asked for", "T\r\nC" + utf8Sep + "D\r\n", FileEncoding::kUtf8,
       "T\r\nC\xFE"
       "D\r\n",
       0, 2},
      {"a separator saved in UTF-8 warns", "T\r\nC" + utf8Sep + "D\r\n", FileEncoding::kAuto,
       "T\r\nC" + utf8Sep + "D\r\n", 1, 1},
  };
  for (const auto& c : cases) {
    for (const LoadFor use : {LoadFor::kPlay, LoadFor::kPlaces}) {
      LoadedFile loaded;
      DecodeAndLoad(c.file, c.encoding, loaded, use);
      EXPECT_EQ(loaded.text, c.text) << c.name;
      EXPECT_EQ(loaded.warnings.size(), c.warnings) << c.name;
      EXPECT_EQ(loaded.song.lastSection + 1, c.sections) << c.name;
      for (const Diagnostic& d : loaded.warnings) {
        EXPECT_EQ(d.severity, Diagnostic::Severity::kWarning) << c.name;
        EXPECT_EQ(d.line, 2) << c.name;
        EXPECT_EQ(d.column, 2) << c.name;
        // The file reads as UTF-8: the fix is said, and a program names its own option.
        EXPECT_TRUE(std::string_view(d.message).ends_with(kReadItAsUtf8)) << d.message;
      }
    }
  }
}

TEST(DecodeAndLoad, ASongThatDoesNotLoadLeavesTheTextAndWarningsToPlaceIt) {
  // 257 sections, and a separator saved in UTF-8 among them.
  const std::string file = "T\r\n\xC3\xBE" + std::string(256, '\xFE') + "\r\n";
  LoadedFile loaded;
  EXPECT_THROW(DecodeAndLoad(file, FileEncoding::kAuto, loaded), SongError);
  EXPECT_EQ(loaded.text, file);
  EXPECT_EQ(loaded.warnings.size(), 1u);
}

TEST(DecodeAndLoad, AFileThatDoesNotDecodeLeavesNothing) {
  LoadedFile loaded;
  loaded.text = "before";
  try {
    DecodeAndLoad("T\r\nC\xFF\r\n", FileEncoding::kUtf8, loaded);
    ADD_FAILURE() << "no FileTextError";
  } catch (const FileTextError& e) {
    EXPECT_EQ(e.line(), 2);
    EXPECT_EQ(e.column(), 2);
  }
  EXPECT_EQ(loaded.text, "before");
}

// The trace line against the same numbers written out one by one: every width of a byte, the
// widest stamps, and stamps that come back after another (the line keeps the last "T MS").
TEST(TraceLine, IsItsFiveNumbers) {
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  const std::int64_t least = std::numeric_limits<std::int64_t>::min();
  const Stamp stamps[] = {{0, 0}, {1, 0}, {0, 1}, {big, big}, {least, least}, {0, 0}, {7, 19}};
  for (const Stamp& at : stamps) {
    for (const int b : {0, 9, 10, 99, 100, 255}) {
      const auto byte = static_cast<std::uint8_t>(b);
      const std::uint8_t next = static_cast<std::uint8_t>(255 - b);
      const std::string expected = std::to_string(at.pass) + ' ' + std::to_string(at.ms) + ' ' +
                                   std::to_string(b) + ' ' + std::to_string(int{next}) + ' ' +
                                   std::to_string(b);
      char line[kTraceLineRoom];
      const std::size_t n = WriteTraceLine(at, byte, next, byte, line);
      EXPECT_EQ(std::string(line, n), expected);
      EXPECT_EQ(line[n], '\0');
      EXPECT_EQ(TraceLine(at, b | (int{next} << 8) | (b << 16) | (0x7F << 24)), expected);
    }
  }
}

}  // namespace
}  // namespace quavlo
