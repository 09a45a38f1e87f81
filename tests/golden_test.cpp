// SPDX-License-Identifier: MIT
// Golden traces, the one runner of them all: each song beside NAME.trace, the trace that
// `quavlo --trace` prints of it, byte for byte. The songs are tests/golden/**/NAME.dat (with
// an optional NAME.args holding "--ticks N") and the guide's, examples/*.dat and
// docs/examples/*.dat. Each is traced here, worked ahead as live play does, and by the
// program itself.
//
// QUAVLO_UPDATE_GOLDEN=1 is the one switch that writes them, in Golden.EverySongHasItsTrace:
// first the song file of each of the guide's song blocks (docs/language.md), then the trace of
// each song whose trace is missing or differs. It lists what it wrote; review the diff.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "song/file_encoding.h"
#include "song/song_error.h"
#include "tests/test_support.h"

namespace quavlo::test {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = QUAVLO_SOURCE_DIR;

bool Updating() {
  const char* update = std::getenv("QUAVLO_UPDATE_GOLDEN");
  return update && std::string(update) == "1";
}

std::vector<fs::path> GoldenSongs() {
  std::vector<fs::path> songs;
  auto add = [&](const fs::directory_entry& e) {
    if (e.is_regular_file() && e.path().extension() == ".dat") songs.push_back(e.path());
  };
  const fs::path golden = kSource / "tests" / "golden";
  if (fs::is_directory(golden)) {
    for (const auto& e : fs::recursive_directory_iterator(golden)) add(e);
  }
  for (const fs::path& d : {kSource / "examples", kSource / "docs" / "examples"}) {
    if (!fs::is_directory(d)) continue;
    for (const auto& e : fs::directory_iterator(d)) add(e);
  }
  std::sort(songs.begin(), songs.end());
  return songs;
}

fs::path TraceOf(const fs::path& song) {
  fs::path p = song;
  return p.replace_extension(".trace");
}

// The words of NAME.args, the program's options for the song.
std::vector<std::string> ArgsOf(const fs::path& song) {
  fs::path args = song;
  args.replace_extension(".args");
  std::vector<std::string> words;
  if (!fs::exists(args)) return words;
  std::istringstream in(ReadAll(args));
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

TraceOptions OptionsFor(const fs::path& song) {
  TraceOptions o;
  const std::vector<std::string> args = ArgsOf(song);
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--ticks") o.tickLimit = std::stoi(args[i + 1]);
  }
  return o;
}

std::string TraceHere(const fs::path& song) {
  std::ostringstream out;
  TraceSong(ReadAll(song), out, OptionsFor(song));
  return out.str();
}

// Where the traces differ, line by line; a difference of bytes only (a line end) said so.
std::string Differences(const std::string& expected, const std::string& actual) {
  if (expected == actual) return "";
  const std::string diff = CompareTraces(SplitLines(expected), SplitLines(actual));
  return diff.empty() ? "the same lines, other bytes (a line end?)" : diff;
}

void Write(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  ASSERT_TRUE(out.flush()) << "cannot write " << path;
}

// The guide's song blocks, "```quavlo PATH" to "```": each PATH (from the repository's root)
// with its text as a song file, Windows-1252 with CR LF line ends.
std::vector<std::pair<fs::path, std::string>> GuideSongs() {
  std::vector<std::pair<fs::path, std::string>> songs;
  std::istringstream guide(ReadAll(kSource / "docs" / "language.md"));
  const std::string open = "```quavlo ";
  std::string line;
  std::string text;
  fs::path path;
  while (std::getline(guide, line)) {
    if (path.empty()) {
      if (line.rfind(open, 0) == 0) path = kSource / line.substr(open.size());
    } else if (line == "```") {
      songs.emplace_back(path, DecodeSongFile(text, FileEncoding::kUtf8).TakeText(text));
      path.clear();
      text.clear();
    } else {
      text += line + "\r\n";
    }
  }
  return songs;
}

TEST(Golden, EverySongHasItsTrace) {
  if (Updating()) {
    for (const auto& [path, bytes] : GuideSongs()) {
      if (fs::exists(path) && ReadAll(path) == bytes) continue;
      Write(path, bytes);
      std::printf("wrote %s\n", path.string().c_str());
    }
  }
  const std::vector<fs::path> songs = GoldenSongs();
  EXPECT_GE(songs.size(), 42u);
  for (const fs::path& song : songs) {
    const fs::path expected = TraceOf(song);
    if (Updating()) {
      const std::string trace = TraceHere(song);
      if (fs::exists(expected) && ReadAll(expected) == trace) continue;
      Write(expected, trace);
      std::printf("wrote %s\n", expected.string().c_str());
    }
    EXPECT_TRUE(fs::exists(expected)) << "no expected trace " << expected;
  }
}

class Golden : public testing::TestWithParam<fs::path> {
 protected:
  void SetUp() override {
    if (Updating()) GTEST_SKIP() << "QUAVLO_UPDATE_GOLDEN=1: Golden.EverySongHasItsTrace writes";
    ASSERT_TRUE(fs::exists(TraceOf(GetParam()))) << "no expected trace " << TraceOf(GetParam());
  }
  std::string Expected() const { return ReadAll(TraceOf(GetParam())); }
};

TEST_P(Golden, TraceMatches) {
  EXPECT_EQ(Differences(Expected(), TraceHere(GetParam())), "") << GetParam();
}

// Live play works each tick out during the wait before it: the trace is the same.
TEST_P(Golden, TraceMatchesWhenWorkedAhead) {
  class Now : public Clock {
    bool WaitUntil(std::int64_t) override { return true; }
  };
  class NoRequest : public StopSignal {
    bool Poll() override { return false; }
  };
  const fs::path song = GetParam();
  std::ostringstream out;
  TraceWriter trace(out);
  PlayEnd end;
  try {
    const std::string bytes = ReadAll(song);
    const Song loaded = LoadSong(DecodeSongFile(bytes, FileEncoding::kAuto).Text(bytes));
    Now clock;
    NoRequest stop;
    PlayOptions o;
    o.tickLimit = OptionsFor(song).tickLimit;
    o.stop = &stop;
    o.workAhead = true;
    end = Play(loaded, trace, trace, clock, o);
  } catch (const SongError& e) {
    end = PlayEnd{EndKind::kFailure, e.Describe(), {0, 0}};
  }
  trace.End(end);
  EXPECT_EQ(Differences(Expected(), out.str()), "") << song;
}

// The program's own trace, which goes through the C API (the Windows build's is compared
// with this one's by scripts/windows-ci.sh).
TEST_P(Golden, ProgramPrintsTheTrace) {
#ifdef QUAVLO_PROGRAM
  auto quoted = [](const std::string& word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  std::string command = quoted(QUAVLO_PROGRAM) + " --trace";
  for (const std::string& a : ArgsOf(GetParam())) command += ' ' + quoted(a);
  command += ' ' + quoted(GetParam().string()) + " </dev/null 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr) << command;
  std::string printed;
  char block[65536];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) printed.append(block, n);
  pclose(pipe);
  EXPECT_EQ(Differences(Expected(), printed), "") << command;
#else
  GTEST_SKIP() << "the program is not run on this system";
#endif
}

std::string NameOf(const testing::TestParamInfo<fs::path>& info) {
  // A golden song by its path under tests/golden, the guide's by theirs from the root.
  const fs::path golden = kSource / "tests" / "golden";
  const fs::path from = fs::relative(info.param, golden).begin()->string() == ".."
                            ? fs::relative(info.param, kSource)
                            : fs::relative(info.param, golden);
  std::string name = fs::path(from).replace_extension("").string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// GoogleTest otherwise reports a failure when the song list is empty and the suite gets no tests.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Golden);
INSTANTIATE_TEST_SUITE_P(Songs, Golden, testing::ValuesIn(GoldenSongs()), NameOf);

}  // namespace
}  // namespace quavlo::test
