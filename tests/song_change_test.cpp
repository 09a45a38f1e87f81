// SPDX-License-Identifier: MIT
// The section a new version of a song file plays on from under --watch.
#include "song/song_change.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "song/song_file.h"

namespace quavlo {
namespace {

// A song file: the title, then the sections joined by the separator, each line ending in end.
std::string File(const std::string& title, std::initializer_list<std::string> sections,
                 const std::string& end = "\r\n") {
  std::string text;
  bool first = true;
  for (const std::string& s : sections) {
    if (!first) text += kSectionSeparator;
    text += s;
    first = false;
  }
  return title + end + text + end;
}

struct ChangeCase {
  const char* name;
  std::string before;
  std::string after;
  std::optional<int> section;  // with 7 as the section playing
};

TEST(SectionOfChange, FindsTheSectionOfTheFirstChangedByte) {
  const std::string v1 = File("Song", {"C D", "E F", "G A"});
  const std::string odd = std::string("A") + kSectionSeparator + "B";  // a title with a þ
  const ChangeCase cases[] = {
      {"the same bytes", v1, v1, std::nullopt},
      {"a change in section 0", v1, File("Song", {"C E", "E F", "G A"}), 0},
      {"a change in section 1", v1, File("Song", {"C D", "E G", "G A"}), 1},
      {"a change in the last section", v1, File("Song", {"C D", "E F", "G B"}), 2},
      {"a separator taken out", v1, File("Song", {"C D|E F", "G A"}), 0},
      {"a section put in", v1, File("Song", {"C D", "X", "E F", "G A"}), 1},
      {"text added at the end", v1, v1 + "B\r\n", 2},
      {"the end cut off", v1, v1.substr(0, v1.size() - 5), 2},
      {"a separator in the title", File(odd, {"C", "D"}), File(odd, {"C", "E"}), 1},
      {"the title changed", v1, File("Tune", {"C D", "E F", "G A"}), 7},
      {"the LF after the title's CR taken out", v1, "Song\r" + v1.substr(6), 0},
      {"a file of LF line ends", File("Song", {"C", "D"}, "\n"), File("Song", {"C", "E"}, "\n"), 1},
      {"a new file with no line end", "", "Song", 7},
      {"from no version at all", "", v1, 7},
  };
  for (const ChangeCase& c : cases) {
    EXPECT_EQ(SectionOfChange(c.before, c.after, 7), c.section) << c.name;
  }
}

}  // namespace
}  // namespace quavlo
