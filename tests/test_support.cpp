// SPDX-License-Identifier: MIT
// Helpers of the unit tests: song files from lines, traces of runs, the C API's objects.
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quavlo::test {

// Wraps song text into the bytes of a song file, runs them through TraceSong and cuts the output
// into lines for tests to compare. PlayLines and Body share that path but drop the start-up
// differently: PlayLines filters by stamp, while Body checks the start-up and the closing silence
// against lines built here, then cuts them off by position. Load and NewPlayer put C API objects
// into owning pointers. The helpers keep no state between calls.
std::string SongBytes(std::string_view songText, std::string_view title) {
  std::string out(title);
  out += "\r\n";
  out += songText;
  out += "\r\n";
  return out;
}

// A line feed ends a line rather than separating two, so "a\nb\n" gives two lines without an empty
// third, and an empty text gives none. A CR stays in its line.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::vector<std::string> Trace(std::string_view bytes, const TraceOptions& options) {
  std::ostringstream out;
  TraceSong(bytes, out, options);
  return SplitLines(out.str());
}

std::vector<std::string> PlayLines(std::string_view songText, const TraceOptions& options) {
  std::vector<std::string> lines = Trace(SongBytes(songText), options);
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    // rfind from position 0 matches only a prefix. The test for " end " keeps the end line of a
    // song that stops at pass 0.
    if (l.rfind("0 0 ", 0) == 0 && l.find(" end ") == std::string::npos) continue;
    out.push_back(l);
  }
  return out;
}

std::string CompareTraces(const std::vector<std::string>& expected,
                          const std::vector<std::string>& actual) {
  std::ostringstream diff;
  const std::size_t n = std::max(expected.size(), actual.size());
  int shown = 0;
  // Stops after 20 mismatches, since one inserted line can make all later lines differ. The line
  // counts are still reported below.
  for (std::size_t i = 0; i < n && shown < 20; ++i) {
    const std::string e = i < expected.size() ? expected[i] : "(nothing)";
    const std::string a = i < actual.size() ? actual[i] : "(nothing)";
    if (e != a) {
      diff << "line " << i + 1 << ": expected \"" << e << "\", got \"" << a << "\"\n";
      ++shown;
    }
  }
  if (expected.size() != actual.size()) {
    diff << "expected " << expected.size() << " lines, got " << actual.size() << "\n";
  }
  return diff.str();
}

}  // namespace quavlo::test

#include <gtest/gtest.h>

namespace quavlo::test {

std::vector<std::string> StartUpLines() {
  std::vector<std::string> lines;
  for (int c = 0; c < 16; ++c) {
    // Status 176 + c is a control change on channel c. Controllers 100 and 101 at 0 select the
    // pitch bend range, which controller 6 then sets to 24 semitones.
    const std::string cc = "0 0 " + std::to_string(176 + c) + ' ';
    lines.push_back(cc + "100 0");
    lines.push_back(cc + "101 0");
    lines.push_back(cc + "6 24");
    lines.push_back("0 0 " + std::to_string(224 + c) + " 127 63");
  }
  return lines;
}

std::vector<std::string> SilenceLines(int pass, long long ms) {
  std::vector<std::string> lines;
  const std::string at = std::to_string(pass) + ' ' + std::to_string(ms) + ' ';
  for (int c = 0; c < 16; ++c) {
    for (int controller : {120, 121, 123}) {
      lines.push_back(at + std::to_string(176 + c) + ' ' + std::to_string(controller) + " 0");
    }
  }
  return lines;
}

std::vector<std::string> Body(std::string_view songText, const TraceOptions& options) {
  std::vector<std::string> lines = Trace(SongBytes(songText), options);
  const std::vector<std::string> startUp = StartUpLines();
  // 49 is the 48 silencing lines plus the end line. Checking the size first keeps both comparisons
  // and the iterator arithmetic below in range.
  if (lines.size() < startUp.size() + 49 ||
      !std::equal(startUp.begin(), startUp.end(), lines.begin())) {
    ADD_FAILURE() << "the trace does not begin with the start-up messages";
    return lines;
  }
  const std::string& end = lines.back();
  int pass = 0;
  long long ms = 0;
  std::sscanf(end.c_str(), "%d %lld", &pass, &ms);
  const std::vector<std::string> silence = SilenceLines(pass, ms);
  // Compares the 48 lines before the end line, which must carry its stamp: "7 70 end finished"
  // asks for silence at pass 7, 70 ms.
  if (!std::equal(silence.begin(), silence.end(), lines.end() - 49)) {
    ADD_FAILURE() << "the end line does not follow the silencing of every channel";
    return lines;
  }
  std::vector<std::string> body(lines.begin() + static_cast<std::ptrdiff_t>(startUp.size()),
                                lines.end() - 49);
  body.push_back(end);
  return body;
}

}  // namespace quavlo::test

namespace quavlo::test {

std::vector<std::string> Notes(const std::string& stamp, int previous,
                               std::initializer_list<int> notes) {
  std::vector<std::string> out;
  for (int n : notes) {
    out.push_back(stamp + " 128 " + std::to_string(previous) + " 0");
    out.push_back(stamp + " 144 " + std::to_string(n) + " 127");
    // With previous 0, the notes 60 and 62 give off 0, on 60, off 60, on 62.
    previous = n;
  }
  return out;
}

std::string ReadAll(const std::filesystem::path& p) {
  // Binary mode keeps CR LF as it is. A file that cannot be opened gives an empty string.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

SongPtr Load(const std::string& bytes) {
  quavlo_song* song = nullptr;
  quavlo_error error;
  // EXPECT records the failure but does not stop the test, so the caller can get a null pointer
  // back.
  EXPECT_EQ(quavlo_song_load(bytes.data(), bytes.size(), &song, &error), QUAVLO_OK)
      << error.message;
  return SongPtr(song);
}

PlayerPtr NewPlayer(const quavlo_song* song, const quavlo_play_options* options) {
  quavlo_player* player = nullptr;
  quavlo_error error;
  EXPECT_EQ(quavlo_player_new(song, options, &player, &error), QUAVLO_OK) << error.message;
  return PlayerPtr(player);
}

}  // namespace quavlo::test
