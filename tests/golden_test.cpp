// SPDX-License-Identifier: MIT
// Golden traces: every tests/golden/**/NAME.dat beside NAME.trace, its expected trace.
// An optional NAME.args holds "--ticks N". QUAVLO_UPDATE_GOLDEN=1 rewrites the .trace files
// after a deliberate change; review the diff.
#include <gtest/gtest.h>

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

std::vector<fs::path> GoldenSongs() {
  std::vector<fs::path> songs;
  if (!fs::is_directory(QUAVLO_GOLDEN_DIR)) return songs;  // git keeps no empty folder
  for (const auto& e : fs::recursive_directory_iterator(QUAVLO_GOLDEN_DIR)) {
    if (e.is_regular_file() && e.path().extension() == ".dat") songs.push_back(e.path());
  }
  std::sort(songs.begin(), songs.end());
  return songs;
}

TraceOptions OptionsFor(const fs::path& song) {
  TraceOptions o;
  fs::path args = song;
  args.replace_extension(".args");
  if (fs::exists(args)) {
    std::istringstream in(ReadAll(args));
    std::string flag;
    while (in >> flag) {
      if (flag == "--ticks") {
        std::int32_t n = 0;
        in >> n;
        o.tickLimit = n;
      }
    }
  }
  return o;
}

class Golden : public testing::TestWithParam<fs::path> {};

TEST_P(Golden, TraceMatches) {
  const fs::path song = GetParam();
  fs::path expectedPath = song;
  expectedPath.replace_extension(".trace");
  std::ostringstream out;
  TraceSong(ReadAll(song), out, OptionsFor(song));
  const char* update = std::getenv("QUAVLO_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    std::ofstream(expectedPath, std::ios::binary) << out.str();
    GTEST_SKIP() << "rewrote " << expectedPath;
  }
  ASSERT_TRUE(fs::exists(expectedPath)) << "no expected trace " << expectedPath;
  const std::string diff = CompareTraces(SplitLines(ReadAll(expectedPath)), SplitLines(out.str()));
  EXPECT_EQ(diff, "") << song;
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
  fs::path expectedPath = song;
  expectedPath.replace_extension(".trace");
  if (!fs::exists(expectedPath)) GTEST_SKIP() << "no expected trace " << expectedPath;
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
  const std::string diff = CompareTraces(SplitLines(ReadAll(expectedPath)), SplitLines(out.str()));
  EXPECT_EQ(diff, "") << song;
}

std::string NameOf(const testing::TestParamInfo<fs::path>& info) {
  std::string name = fs::relative(info.param, QUAVLO_GOLDEN_DIR).replace_extension("").string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Golden);
INSTANTIATE_TEST_SUITE_P(Songs, Golden, testing::ValuesIn(GoldenSongs()), NameOf);

}  // namespace
}  // namespace quavlo::test
