// SPDX-License-Identifier: MIT
// What the fuzzers found, each finding kept as a named test with its input inline, and the
// play and tools contracts of the fuzz targets (fuzz/play_contract.h, fuzz/tools_contract.h)
// held against every song the tests and the seed corpus know. Golden regressions with an expected
// trace live in tests/golden/regressions/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/play_contract.h"
#include "fuzz/tools_contract.h"
#ifdef QUAVLO_WITH_SYNTH
#include "tools/render.h"
#endif
#include "play/offline.h"
#include "play/text_escape.h"
#include "song/song_file.h"
#include "tests/test_support.h"
#include "tools/check.h"
#include "tools/export_midi.h"

namespace quavlo::test {
namespace {

namespace fs = std::filesystem;

// load_fuzz, first run: a title of bytes that are no UTF-8 (0xE7 0xE7 ...) came through
// EscapeUtf8 as they were. A path (or any text taken for UTF-8) is shown with every stray
// byte as \xHH, so a lone 0x9B can never act as a CSI on an 8-bit terminal.
TEST(Regressions, EscapeUtf8ShowsEveryByteThatIsNoUtf8) {
  const std::string title = "Secti" + std::string(4, '\xE7') + "on^s";
  EXPECT_EQ(EscapeUtf8(title), "Secti\\xE7\\xE7\\xE7\\xE7on^s");
  EXPECT_FALSE(HasTerminalControl(EscapeUtf8(title)));

  const struct {
    std::string in, out;
  } cases[] = {
      {"\x9B[2J", "\\x9B[2J"},                       // a lone C1 CSI
      {"\xC2\x9B", "\\x9B"},                         // CSI written in UTF-8
      {"\x1B]0;x\x07", "\\x1B]0;x\\x07"},            // OSC: set the window title
      {"\xC0\xAF", "\\xC0\\xAF"},                    // overlong "/"
      {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},           // overlong, three bytes
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
      {"a\xE2\x82", "a\\xE2\\x82"},                  // cut short at the end
      {"\xC3\xBE \xE2\x82\xAC \xF0\x9F\x8E\xB5", "\xC3\xBE \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
      {"a\\b", "a\\\\b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeUtf8(c.in), c.out) << c.in;
    EXPECT_FALSE(HasTerminalControl(EscapeUtf8(c.in))) << c.in;
  }
  // The last guard before a terminal leaves a backslash alone: details may hold escapes.
  EXPECT_EQ(EscapeControls("voice \\x1B \x1B\x9B"), "voice \\x1B \\x1B\\x9B");
}

// A path holding a right-to-left override showed on the terminal reordered: "song\u202Etad.mid"
// reads as "songdim.dat". The embeddings, overrides and isolates are shown as \uHHHH, by the
// last guard too; the marks that only set a direction (U+200E, U+200F) and the characters
// around the ranges pass.
TEST(Regressions, BidiControlsInPathsAreEscaped) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"song\u202Etad.mid", "song\\u202Etad.mid"},  // RIGHT-TO-LEFT OVERRIDE
      {"\u202A\u202B\u202C\u202D", "\\u202A\\u202B\\u202C\\u202D"},
      {"a\u2066b\u2067c\u2068d\u2069", "a\\u2066b\\u2067c\\u2068d\\u2069"},
      {"\u2029\u202F\u2065\u206A\u200E\u200F", "\u2029\u202F\u2065\u206A\u200E\u200F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeUtf8(c.in), c.out) << c.in;
    EXPECT_EQ(EscapeControls(c.in), c.out) << c.in;
    EXPECT_FALSE(HasTerminalControl(EscapeUtf8(c.in))) << c.in;
  }
  EXPECT_TRUE(HasTerminalControl("song\u202Etad.mid"));
}

std::vector<fs::path> KnownSongs() {
  std::vector<fs::path> songs;
  for (const char* dir : {QUAVLO_GOLDEN_DIR, QUAVLO_FUZZ_CORPUS_DIR}) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file() && e.path().extension() == ".dat") songs.push_back(e.path());
    }
  }
  std::sort(songs.begin(), songs.end());
  return songs;
}

// The fuzz target's contract on every known song, with and without a stop request and
// interrupted at its first box, so that a change that breaks it shows here before any
// fuzzing.
TEST(Regressions, EveryKnownSongKeepsThePlayContract) {
  const std::vector<fs::path> songs = KnownSongs();
  ASSERT_FALSE(songs.empty());
  for (const fs::path& song : songs) {
    const std::string bytes = ReadAll(song);
    for (int stopAtPoll : {0, 1}) {
      const ContractRun run = RunContract(bytes, 2000, stopAtPoll);
      EXPECT_EQ(run.breach, "") << song << " stop at poll " << stopAtPoll;
    }
    const ContractRun interrupted = RunContract(bytes, 2000, 0, 1);
    EXPECT_EQ(interrupted.breach, "") << song << " interrupted at its first box";
  }
}

// The tools target's contract (fuzz/tools_contract.h) on every known song and on the inputs
// its long runs kept: no exception escapes export, roll or check, the MIDI file is
// well-formed and every output keeps to its bounds.
TEST(Regressions, EveryKnownSongKeepsTheToolsContract) {
  ToolsRunOptions limited;  // as the target runs most inputs
  limited.macroCap = std::uint64_t{64} << 10;
  limited.controls.tickLimit = 2000;
  for (const fs::path& song : KnownSongs()) {
    const std::string bytes = ReadAll(song);
    EXPECT_EQ(RunToolsContract(bytes).breach, "") << song;
    ToolsRunOptions from = limited;
    from.controls.fromSection = 1;
    EXPECT_EQ(RunToolsContract(bytes, from).breach, "") << song << " from section 1";
  }
  // The kept corpus holds songs that play for an hour: bounded, they stay quick.
  const fs::path kept = fs::path(QUAVLO_FUZZ_CORPUS_DIR) / "tools_fuzz";
  ASSERT_TRUE(fs::is_directory(kept));
  for (const auto& e : fs::directory_iterator(kept)) {
    EXPECT_EQ(RunToolsContract(ReadAll(e.path()), limited).breach, "") << e.path();
  }
}

// 5.7 % of generated songs aborted the export, this one the smallest: a box in the last tick of a
// section and the next section's start were recorded before the same message; the marker
// went in first, the time stepped back 10 ms and the export aborted.
TEST(Regressions, ABoxBeforeTheNextSectionKeepsTheToolsContract) {
  EXPECT_EQ(RunToolsContract("T\r\n!MHI*\xFE").breach, "");
}

// Found by the tools target: a file that starts with the UTF-8 mark but holds a byte that is
// no UTF-8 is refused by the check, as by every mode; the contract recorded the raw bytes and
// saw a play that ends finished. The contract reads the file as the program does.
TEST(Regressions, AMarkedFileThatIsNoUtf8IsRefusedByEveryTool) {
  const std::string bytes = "\xEF\xBB\xBFT\r\nL18 \xB4O3 C E G\r\n";
  const CheckResult check = CheckSong(bytes, "s.dat");
  EXPECT_EQ(check.exitStatus, 1);
  const ToolsRun run = RunToolsContract(bytes);
  EXPECT_EQ(run.breach, "");
  EXPECT_FALSE(run.loaded);
}

#ifdef QUAVLO_WITH_SYNTH
// The render into memory of the tools target, on short songs: exactly the frames of the
// schedule and the tail.
TEST(Regressions, ShortSongsRenderIntoMemoryWithinTheToolsContract) {
  if (FindSoundfont({}).empty()) GTEST_SKIP() << "no soundfont installed";
  ToolsRunOptions render;
  render.render = true;
  render.controls.tickLimit = 150;  // 1.5 s at the start tempo
  for (const char* song : {"T\r\n!MHI*\xFE", "T\r\nL10 O4 C D E | L20 O3 G", "T\r\nL00"}) {
    const ToolsRun run = RunToolsContract(song, render);
    EXPECT_EQ(run.breach, "") << song;
    EXPECT_TRUE(run.rendered) << song;
  }
}
#endif

// Found by the play target as a time-out: a chain of "!P" pastes that stays just under the
// expansion cap gives voices of some 580,000 commands, which send 2.9 million messages in
// 118 ticks before one of them loops without waiting. That is the song's own work, bounded
// by the cap: 0.8 s in a release build, some 30 s under the sanitizers, so it runs only
// where it is quick.
TEST(Regressions, APasteChainNearTheCapPlaysWithinTheContract) {
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "too slow under the sanitizers";
#elif __has_feature(address_sanitizer)
  GTEST_SKIP() << "too slow under the sanitizers";
#endif
#endif
  const std::string bytes =
      ReadAll(fs::path(QUAVLO_GOLDEN_DIR) / ".." / "fixtures" / "paste-chain-near-cap.dat");
  const ContractRun run = RunContract(bytes, 2000);
  EXPECT_EQ(run.breach, "");
  EXPECT_GT(run.messages, 2'000'000u);
  EXPECT_EQ(run.end.kind, EndKind::kFailure);
  EXPECT_EQ(run.end.detail, "section 105, voice 0, offset 582954: the voice loops without waiting");
}

// The contract is no empty promise: a recorder catches what a broken output path would do.
TEST(Regressions, ThePlayContractCatchesBrokenPlays) {
  // A real play of one note, replayed into a fresh recorder with one change each.
  struct Message {
    Stamp at;
    std::int32_t packed;
  };
  class Tape : public MessageOut, public MessageBox {
   public:
    void Send(const Stamp& at, std::int32_t packed) override { messages.push_back({at, packed}); }
    void Show(const Stamp&, std::string_view) override {}
    std::vector<Message> messages;
  };
  class Instant : public Clock {
   public:
    bool WaitUntil(std::int64_t) override { return true; }
  };
  Tape tape;
  Instant clock;
  const Song song = LoadSong(SongBytes("L02 C"));
  const PlayEnd end = Play(song, tape, tape, clock, PlayOptions{});
  ASSERT_EQ(end.kind, EndKind::kFinished);

  auto replay = [&](auto change) {
    std::vector<Message> messages = tape.messages;
    change(messages);
    ContractRecorder recorder;
    for (const Message& m : messages) recorder.Send(m.at, m.packed);
    return recorder.Check(end, 2000);
  };
  EXPECT_EQ(replay([](std::vector<Message>&) {}), "");
  const std::size_t noteOn = 64 + 1;  // start-up, the note-off of note 0, then the note-on
  ASSERT_EQ(tape.messages[noteOn].packed & 0xF0, 0x90);
  EXPECT_NE(replay([&](std::vector<Message>& m) { m[noteOn].packed += 0x10; }), "");  // 0xA0
  EXPECT_NE(replay([&](std::vector<Message>& m) { m[noteOn].packed += 1 << 24; }), "");
  EXPECT_NE(replay([&](std::vector<Message>& m) { m.pop_back(); }), "");  // silence cut
  EXPECT_NE(replay([&](std::vector<Message>& m) {  // a note-on after the all-notes-off
              m.push_back(m[noteOn]);
              m.back().at = m[m.size() - 2].at;
            }),
            "");
  EXPECT_NE(replay([&](std::vector<Message>& m) { m[noteOn].at.ms = -1; }), "");  // goes back
  // After an interrupted box nothing but the closing silence may come.
  auto afterBox = [&](bool noteFirst) {
    ContractRecorder recorder(1);
    for (std::size_t k = 0; k < noteOn; ++k)
      recorder.Send(tape.messages[k].at, tape.messages[k].packed);
    const Stamp at = tape.messages[noteOn].at;
    EXPECT_THROW(recorder.Show(at, "BOX"), PlayInterrupted);
    if (noteFirst) recorder.Send(at, tape.messages[noteOn].packed);
    for (int c = 0; c < 16; ++c) {
      for (int cc : {120, 121, 123}) recorder.Send(at, 0xB0 + c + cc * 256);
    }
    return recorder.Check(PlayEnd{EndKind::kInterrupted, {}, at}, 2000);
  };
  EXPECT_EQ(afterBox(false), "");
  EXPECT_NE(afterBox(true), "");
  // A pitch bend may carry any 16-bit value, also below 0; anything else is no bend.
  EXPECT_EQ(replay([&](std::vector<Message>& m) {
              m.insert(m.begin() + noteOn, {m[noteOn].at, 0xE0 + (-89 * 256) + (-255 * 65536)});
            }),
            "");
  EXPECT_NE(replay([&](std::vector<Message>& m) {
              m.insert(m.begin() + noteOn, {m[noteOn].at, 0xE0 + (-89 * 256) + (1 * 65536)});
            }),
            "");
}

// The MIDI file check is no empty promise either: each change to a good file breaks it.
TEST(Regressions, TheToolsContractCatchesBrokenMidiFiles) {
  const Recording rec = RecordSong(LoadSong(SongBytes("L02 C !MHI* D")));
  const std::string good = EncodeSmf(rec).bytes;
  ASSERT_EQ(CheckSmf(good, rec), "");
  const std::size_t text = good.find("HI");
  const std::size_t tempo = good.find("\xFF\x51\x03");
  ASSERT_NE(text, std::string::npos);
  ASSERT_NE(tempo, std::string::npos);
  std::vector<std::pair<const char*, std::string>> broken = {
      {"cut short", good.substr(0, good.size() - 1)},
      {"a byte more", good + '\0'},
      {"format 0", good.substr(0, 9) + '\0' + good.substr(10)},
      {"another tempo", good.substr(0, tempo + 3) + '\x7F' + good.substr(tempo + 4)},
      {"another text", good.substr(0, text) + "HO" + good.substr(text + 2)},
      {"a delta longer",
       good.substr(0, text - 4) + static_cast<char>(good[text - 4] + 1) + good.substr(text - 3)},
  };
  for (const auto& [name, bytes] : broken) EXPECT_NE(CheckSmf(bytes, rec), "") << name;
  Recording lessBoxes = rec;
  lessBoxes.boxes.clear();
  EXPECT_NE(CheckSmf(good, lessBoxes), "");
}

}  // namespace
}  // namespace quavlo::test
