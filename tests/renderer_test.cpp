// SPDX-License-Identifier: MIT
// The renderer of the C API: the frames of the whole render, however many are read at a time.
#ifdef QUAVLO_WITH_SYNTH
#include <gtest/gtest.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "include/quavlo/quavlo.h"
#include "play/offline.h"
#include "tests/test_support.h"
#include "tools/render.h"

namespace quavlo::test {
namespace {

struct RendererFree {
  void operator()(quavlo_renderer* r) const { quavlo_renderer_free(r); }
};
using RendererPtr = std::unique_ptr<quavlo_renderer, RendererFree>;

RendererPtr NewRenderer(const quavlo_song* song, const quavlo_render_settings& settings,
                        const quavlo_play_options* options = nullptr) {
  quavlo_renderer* r = nullptr;
  quavlo_error error;
  EXPECT_EQ(quavlo_renderer_new(song, options, &settings, &r, &error), QUAVLO_OK) << error.message;
  return RendererPtr(r);
}

// Every frame of the renderer, read block frames at a time; the reads past the end give
// silence and count none.
template <typename Sample, typename Read>
std::vector<Sample> ReadAll(quavlo_renderer* r, std::size_t block, Read read) {
  std::vector<Sample> all;
  std::vector<Sample> buffer(2 * block);
  for (;;) {
    const std::size_t n = read(r, block, buffer.data());
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(2 * n));
    if (n < block) {
      for (std::size_t i = 2 * n; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], Sample{0});
      EXPECT_EQ(read(r, block, buffer.data()), 0u);
      return all;
    }
  }
}

// Takes the float frames of the whole render, as --render --bits 32 writes them.
class FloatSink : public FrameSink {
 public:
  bool Take(const float* samples, std::size_t count) override {
    frames.insert(frames.end(), samples, samples + count);
    return true;
  }
  std::string error() const override { return {}; }
  std::vector<float> frames;
};

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Songs whose events fall on different grids: a synth rate with the resampler (10 ms ticks
// at 44.1 kHz), one at the output rate itself (4 ms at 48 kHz), a fractional one (7 ms), and
// the 64 kHz fallback (1 ms).
struct Case {
  const char* name;
  const char* text;
  int rate;
};
const Case kCases[] = {
    {"10 ms ticks at 44.1 kHz", "L12 C E G | @1 $30 O2 L24 C G", 44100},
    {"4 ms ticks at 48 kHz", "T144 L8 C D E F G | @9 O2 L10 C C C", 48000},
    {"7 ms ticks at 44.1 kHz", "T82 L9 C E G > C | @5 O3 L20 E", 44100},
    {"1 ms steps at 22.05 kHz", "T573 L25 C D | @30 L31 E", 22050},
};

// The frames are the whole render's with normalize off, bit for bit, with every block size
// from 1 to 4096 frames, sizes that divide the synth's 64-frame block and sizes that do not.
TEST(Renderer, GivesTheWholeRendersFramesWithAnyBlockSize) {
  if (FindSoundfont("").empty()) GTEST_SKIP() << "no soundfont installed";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const SongPtr song = Load(SongBytes(c.text));
    quavlo_render_settings settings;
    quavlo_render_settings_init(&settings);
    settings.sample_rate = c.rate;
    settings.tail_seconds = 0.5;
    settings.gain_db = -3;
    settings.normalize = 0;
    settings.cores = 1;

    // The whole render at floats, as --render --normalize off --gain -3 --bits 32 takes them.
    RenderSettings s;
    s.sampleRate = c.rate;
    s.tailSeconds = 0.5;
    s.gainDb = -3;
    s.normalize = false;
    s.jobs = 1;
    const Recording rec = RecordSong(LoadSong(SongBytes(c.text)));
    const OfflineRender whole(s);
    ASSERT_EQ(whole.error(), "");
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> scratch(std::tmpfile(), &std::fclose);
    FloatSink sink;
    RenderedLevel level;
    ASSERT_EQ(whole.Render(rec, scratch.get(), sink, level), "");

    // And at 16 bits, as quavlo_render_pcm gives them.
    quavlo_output* raw = nullptr;
    quavlo_error e;
    ASSERT_EQ(quavlo_render_pcm(song.get(), nullptr, &settings, &raw, &e), QUAVLO_OK) << e.message;
    const OutputPtr pcm(raw);
    const auto* pcmSamples = reinterpret_cast<const std::int16_t*>(pcm->data);
    const std::vector<std::int16_t> expected(pcmSamples, pcmSamples + 2 * pcm->frames);
    ASSERT_EQ(sink.frames.size(), expected.size());

    for (const std::size_t block : {1UL, 2UL, 3UL, 63UL, 64UL, 65UL, 100UL, 256UL, 441UL, 512UL,
                                    1000UL, 1024UL, 4095UL, 4096UL}) {
      SCOPED_TRACE("block " + std::to_string(block));
      const RendererPtr f = NewRenderer(song.get(), settings);
      EXPECT_EQ(quavlo_renderer_frames(f.get()), static_cast<std::int64_t>(pcm->frames));
      EXPECT_TRUE(
          SameBits(ReadAll<float>(f.get(), block, quavlo_renderer_read_float), sink.frames));
      EXPECT_EQ(quavlo_renderer_position(f.get()), static_cast<std::int64_t>(pcm->frames));
      const RendererPtr i = NewRenderer(song.get(), settings);
      EXPECT_EQ(ReadAll<std::int16_t>(i.get(), block, quavlo_renderer_read_s16), expected);
    }
    // Blocks of changing sizes.
    const RendererPtr mixed = NewRenderer(song.get(), settings);
    std::vector<float> got;
    std::vector<float> buffer(2 * 4096);
    for (std::size_t k = 0;; ++k) {
      const std::size_t block = 1 + (k * 397) % 4096;
      const std::size_t n = quavlo_renderer_read_float(mixed.get(), block, buffer.data());
      got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(2 * n));
      if (n < block) break;
    }
    EXPECT_TRUE(SameBits(got, sink.frames));
  }
}

// A host built against 0.2.0's header calls the function quavlo_render_settings_init with a
// struct that ends before gain_db: the library writes nothing past it. The header's macro
// inits the whole struct, and init_size what a size holds.
TEST(Renderer, SettingsInitWritesOnlyTheCallersStruct) {
  constexpr std::size_t old = offsetof(quavlo_render_settings, gain_db);
  unsigned char room[sizeof(quavlo_render_settings) + 16];
  std::memset(room, 0xAA, sizeof room);
  auto* s = reinterpret_cast<quavlo_render_settings*>(room);
  (quavlo_render_settings_init)(s);
  EXPECT_EQ(s->size, old);
  EXPECT_EQ(s->sample_rate, 44100);
  for (std::size_t i = old; i < sizeof room; ++i) EXPECT_EQ(room[i], 0xAA) << i;
  std::memset(room, 0xAA, sizeof room);
  quavlo_render_settings_init(s);
  EXPECT_EQ(s->size, sizeof(quavlo_render_settings));
  EXPECT_EQ(s->normalize, 1);
  EXPECT_EQ(s->soundfont_handle, nullptr);
  for (std::size_t i = sizeof(quavlo_render_settings); i < sizeof room; ++i) {
    EXPECT_EQ(room[i], 0xAA) << i;
  }
  std::memset(room, 0xAA, sizeof room);
  quavlo_render_settings_init_size(s, offsetof(quavlo_render_settings, cores));
  EXPECT_EQ(s->size, offsetof(quavlo_render_settings, cores));
  EXPECT_EQ(s->gain_db, 0);
  EXPECT_EQ(room[offsetof(quavlo_render_settings, cores)], 0xAA);
  quavlo_render_settings_init_size(s, 3);  // no room for the size: nothing written
  EXPECT_EQ(s->size, offsetof(quavlo_render_settings, cores));
}

// The settings are checked as quavlo_render_pcm checks them; the renderer keeps nothing of
// the song handle; NULL arguments give nothing.
TEST(Renderer, RefusesWrongSettingsAndNullArguments) {
  const SongPtr song = Load(SongBytes("C D"));
  quavlo_render_settings settings;
  quavlo_render_settings_init(&settings);
  EXPECT_EQ(settings.normalize, 1);
  EXPECT_EQ(settings.gain_db, 0);
  EXPECT_EQ(settings.cores, 0);
  quavlo_renderer* r = nullptr;
  quavlo_error e;
  struct Bad {
    void (*change)(quavlo_render_settings&);
    const char* message;
  };
  for (const Bad& bad : {
           Bad{[](quavlo_render_settings& s) { s.sample_rate = 100; },
               "sample_rate 100 is not a rate such as 44100 or 48000 (8000 to 96000)"},
           Bad{[](quavlo_render_settings& s) { s.gain_db = 61; }, "gain_db is outside -60 to 60"},
           Bad{[](quavlo_render_settings& s) { s.cores = 257; }, "cores 257 is outside 0 to 256"},
           Bad{[](quavlo_render_settings& s) { s.soundfont = "/nonexistent.sf2"; },
               "cannot read the soundfont /nonexistent.sf2"},
       }) {
    quavlo_render_settings s = settings;
    bad.change(s);
    EXPECT_NE(quavlo_renderer_new(song.get(), nullptr, &s, &r, &e), QUAVLO_OK);
    EXPECT_STREQ(e.message, bad.message);
    EXPECT_EQ(r, nullptr);
  }
  EXPECT_EQ(quavlo_renderer_new(nullptr, nullptr, &settings, &r, &e), QUAVLO_ERROR_ARGUMENT);
  EXPECT_EQ(quavlo_renderer_new(song.get(), nullptr, &settings, nullptr, &e),
            QUAVLO_ERROR_ARGUMENT);
  float out[4] = {1, 1, 1, 1};
  EXPECT_EQ(quavlo_renderer_read_float(nullptr, 2, out), 0u);
  EXPECT_EQ(quavlo_renderer_frames(nullptr), 0);
  quavlo_renderer_free(nullptr);
  if (FindSoundfont("").empty()) return;
  // A struct of 0.2.0's size: the new fields take their defaults.
  settings.size = offsetof(quavlo_render_settings, gain_db);
  settings.gain_db = 99;
  settings.cores = -5;
  quavlo_song* loose = Load(SongBytes("C D")).release();
  ASSERT_EQ(quavlo_renderer_new(loose, nullptr, &settings, &r, &e), QUAVLO_OK) << e.message;
  quavlo_song_free(loose);
  const RendererPtr owned(r);
  EXPECT_EQ(quavlo_renderer_sample_rate(r), 44100);
  EXPECT_EQ(quavlo_renderer_read_float(r, 2, nullptr), 0u);
  EXPECT_EQ(quavlo_renderer_read_float(r, 2, out), 2u);
}

// The 16-bit frames of quavlo_render_pcm with the controls, normalize off.
std::vector<std::int16_t> RenderPcm(const quavlo_song* song, const quavlo_play_options* options,
                                    const quavlo_render_settings& settings) {
  quavlo_output* raw = nullptr;
  quavlo_error e;
  EXPECT_EQ(quavlo_render_pcm(song, options, &settings, &raw, &e), QUAVLO_OK) << e.message;
  const OutputPtr out(raw);
  if (!out) return {};
  const auto* samples = reinterpret_cast<const std::int16_t*>(out->data);
  return {samples, samples + 2 * out->frames};
}

// Three sections; the second sets a program and controllers that the third plays with, and
// the third bends.
const char kSections[] =
    "@10 $40 L12 C E G \xFE @20 ~05 $20 (40 L12 E G > C \xFE O4 L18 C E G | @33 L18 O2 C G";

// A seek to a section gives the frames of --from, after play has gone on a while or to the
// end; the position and the section go on from where the section starts.
TEST(Renderer, SeekToASectionGivesTheFramesOfFrom) {
  if (FindSoundfont("").empty()) GTEST_SKIP() << "no soundfont installed";
  const SongPtr song = Load(SongBytes(kSections));
  ASSERT_EQ(quavlo_song_section_count(song.get()), 3);
  quavlo_render_settings settings;
  quavlo_render_settings_init(&settings);
  settings.normalize = 0;
  settings.tail_seconds = 0.5;
  settings.cores = 1;  // the synth's threads may sum its voices in another order
  const Recording whole = RecordSong(LoadSong(SongBytes(kSections)));
  for (const int section : {0, 1, 2}) {
    SCOPED_TRACE("section " + std::to_string(section));
    quavlo_play_options from;
    quavlo_play_options_init(&from);
    from.from_section = section;
    const std::vector<std::int16_t> expected = RenderPcm(song.get(), &from, settings);
    for (const std::size_t before : {0UL, 3000UL, 1000000UL}) {
      const RendererPtr r = NewRenderer(song.get(), settings);
      std::vector<std::int16_t> skipped(2 * 1000);
      for (std::size_t read = 0; read < before; read += 1000) {
        if (quavlo_renderer_read_s16(r.get(), 1000, skipped.data()) < 1000) break;
      }
      quavlo_error e;
      ASSERT_EQ(quavlo_renderer_seek_section(r.get(), section, &e), QUAVLO_OK) << e.message;
      EXPECT_EQ(quavlo_renderer_section(r.get()), section);
      std::int64_t origin = 0;
      for (const RecordedMark& m : whole.sections) {
        if (m.value == section) {
          origin = m.ms;
          break;
        }
      }
      EXPECT_EQ(quavlo_renderer_position_ms(r.get()), origin);
      EXPECT_EQ(ReadAll<std::int16_t>(r.get(), 333, quavlo_renderer_read_s16), expected);
    }
  }
  const RendererPtr r = NewRenderer(song.get(), settings);
  quavlo_error e;
  EXPECT_EQ(quavlo_renderer_seek_section(r.get(), 3, &e), QUAVLO_ERROR_ARGUMENT);
  EXPECT_STREQ(e.message, "section 3: the song's sections are 0 to 2");
}

// A seek to a time: to 0 it is the start again; to the start of a section, where no note
// sounds across, the frames are those of --from that section (the state in force sent, then
// play on from there).
TEST(Renderer, SeekToATimeKeepsTheStateInForce) {
  if (FindSoundfont("").empty()) GTEST_SKIP() << "no soundfont installed";
  const SongPtr song = Load(SongBytes(kSections));
  quavlo_render_settings settings;
  quavlo_render_settings_init(&settings);
  settings.normalize = 0;
  settings.tail_seconds = 0.5;
  settings.cores = 1;  // the synth's threads may sum its voices in another order
  const std::vector<std::int16_t> all = RenderPcm(song.get(), nullptr, settings);
  const RendererPtr r = NewRenderer(song.get(), settings);
  std::vector<std::int16_t> some(2 * 5000);
  quavlo_renderer_read_s16(r.get(), 5000, some.data());
  EXPECT_EQ(quavlo_renderer_position_ms(r.get()), 5000 * 1000 / 44100);
  quavlo_error e;
  ASSERT_EQ(quavlo_renderer_seek_ms(r.get(), 0, &e), QUAVLO_OK) << e.message;
  EXPECT_EQ(ReadAll<std::int16_t>(r.get(), 512, quavlo_renderer_read_s16), all);

  // The recording from the time on has every message of state before it at 0 ms and no note.
  const Recording whole = RecordSong(LoadSong(SongBytes(kSections)));
  const std::int64_t at = whole.sections[2].ms;
  const Recording chased = ChaseFrom(whole, at);
  EXPECT_EQ(chased.end.at.ms, whole.end.at.ms - at);
  EXPECT_EQ(SectionAt(chased, 0), 2);
  std::size_t states = 0;
  for (const RecordedMessage& m : whole.messages) {
    const auto kind = static_cast<std::uint32_t>(m.packed) & 0xF0;
    if (m.ms < at && kind != 0x80 && kind != 0x90 && kind != 0xA0) ++states;
  }
  ASSERT_GT(chased.messages.size(), states);
  for (std::size_t i = 0; i < states; ++i) EXPECT_EQ(chased.messages[i].ms, 0);
  EXPECT_EQ(chased.messages.size() - states,
            static_cast<std::size_t>(
                std::count_if(whole.messages.begin(), whole.messages.end(),
                              [&](const RecordedMessage& m) { return m.ms >= at; })));
  ASSERT_EQ(quavlo_renderer_seek_ms(r.get(), at, &e), QUAVLO_OK) << e.message;
  EXPECT_EQ(quavlo_renderer_position_ms(r.get()), at);
  EXPECT_EQ(quavlo_renderer_section(r.get()), 2);
  quavlo_play_options from;
  quavlo_play_options_init(&from);
  from.from_section = 2;
  EXPECT_EQ(ReadAll<std::int16_t>(r.get(), 1000, quavlo_renderer_read_s16),
            RenderPcm(song.get(), &from, settings));
  // Past the end: the tail alone, silent.
  ASSERT_EQ(quavlo_renderer_seek_ms(r.get(), 10'000'000, &e), QUAVLO_OK);
  EXPECT_EQ(quavlo_renderer_frames(r.get()), 22050);
  EXPECT_EQ(quavlo_renderer_seek_ms(r.get(), -1, &e), QUAVLO_ERROR_ARGUMENT);
}

// The events of each read are the player's messages and boxes, each at the frame its time
// falls on, counted from the read's first frame, whatever the block size.
TEST(Renderer, ReportsWhatSoundsInEachRead) {
  if (FindSoundfont("").empty()) GTEST_SKIP() << "no soundfont installed";
  const std::string bytes = SongBytes("T1E L18 O3 C E G\r\n!MNow the second half* > C | O2 L30 C");
  const SongPtr song = Load(bytes);
  // The player's events, without the end, as "MS kind bytes-or-text voice".
  std::vector<std::string> expected;
  std::vector<std::int64_t> expectedFrames;
  {
    quavlo_player* raw = nullptr;
    ASSERT_EQ(quavlo_player_new(song.get(), nullptr, &raw, nullptr), QUAVLO_OK);
    const std::unique_ptr<quavlo_player, void (*)(quavlo_player*)> p(raw, quavlo_player_free);
    while (quavlo_player_step(p.get(), nullptr) == QUAVLO_OK) {
      quavlo_event e;
      while (quavlo_player_next_event(p.get(), &e)) {
        if (e.kind == QUAVLO_EVENT_END) continue;
        expected.push_back(std::to_string(e.ms) + " " +
                           (e.kind == QUAVLO_EVENT_TEXT
                                ? std::string(e.text, e.text_size)
                                : std::to_string(e.status) + " " + std::to_string(e.data1) + " " +
                                      std::to_string(e.data2)) +
                           " " + std::to_string(e.voice));
        expectedFrames.push_back((e.ms * 44100 + 500) / 1000);
      }
      if (quavlo_player_end(p.get()) != QUAVLO_END_NONE) break;
    }
  }
  ASSERT_GT(expected.size(), 70u);
  quavlo_render_settings settings;
  quavlo_render_settings_init(&settings);
  settings.normalize = 0;
  settings.tail_seconds = 0.1;
  settings.cores = 1;
  for (const std::size_t block : {1UL, 100UL, 512UL, 4096UL}) {
    SCOPED_TRACE("block " + std::to_string(block));
    const RendererPtr r = NewRenderer(song.get(), settings);
    std::vector<float> buffer(2 * block);
    std::vector<std::string> got;
    std::vector<std::int64_t> frames;
    bool framesInBlock = true;
    for (;;) {
      const std::int64_t from = quavlo_renderer_position(r.get());
      const std::size_t n = quavlo_renderer_read_float(r.get(), block, buffer.data());
      for (std::size_t i = 0; i < quavlo_renderer_event_count(r.get()); ++i) {
        quavlo_event e;
        std::int64_t frame = -1;
        ASSERT_EQ(quavlo_renderer_event(r.get(), i, &e, &frame), 1);
        EXPECT_EQ(e.pass, -1);
        got.push_back(std::to_string(e.ms) + " " +
                      (e.kind == QUAVLO_EVENT_TEXT
                           ? std::string(e.text, e.text_size)
                           : std::to_string(e.status) + " " + std::to_string(e.data1) + " " +
                                 std::to_string(e.data2)) +
                      " " + std::to_string(e.voice));
        frames.push_back(from + frame);
        framesInBlock = framesInBlock && frame >= 0 && frame < static_cast<std::int64_t>(block);
      }
      quavlo_event none;
      EXPECT_EQ(
          quavlo_renderer_event(r.get(), quavlo_renderer_event_count(r.get()), &none, nullptr), 0);
      if (n < block) break;
    }
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;
    EXPECT_EQ(frames, expectedFrames);
    EXPECT_TRUE(framesInBlock);
  }
}

// A soundfont from memory or read once from its path gives the frames of the path; renderers
// that play it at once share its samples; the handle may go first.
TEST(Renderer, TakesASoundfontFromMemoryAndSharesIt) {
  const std::string path = FindSoundfont("");
  if (path.empty()) GTEST_SKIP() << "no soundfont installed";
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const SongPtr song = Load(SongBytes("L12 C E G | @40 O3 L24 C G"));
  quavlo_render_settings settings;
  quavlo_render_settings_init(&settings);
  settings.normalize = 0;
  settings.tail_seconds = 0.2;
  settings.cores = 1;
  settings.soundfont = path.c_str();
  const std::vector<float> expected = [&] {
    const RendererPtr r = NewRenderer(song.get(), settings);
    return ReadAll<float>(r.get(), 512, quavlo_renderer_read_float);
  }();
  quavlo_soundfont* fromMemory = nullptr;
  quavlo_soundfont* fromPath = nullptr;
  quavlo_error e;
  ASSERT_EQ(quavlo_soundfont_from_memory(bytes.data(), bytes.size(), &fromMemory, &e), QUAVLO_OK)
      << e.message;
  ASSERT_EQ(quavlo_soundfont_load(path.c_str(), &fromPath, &e), QUAVLO_OK) << e.message;
  settings.soundfont = "/nonexistent.sf2";  // the handle wins
  for (quavlo_soundfont* font : {fromMemory, fromPath}) {
    settings.soundfont_handle = font;
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    // A second synth of the same soundfont takes less than the first by about its samples.
    auto heap = [] { return mallinfo2().uordblks + mallinfo2().hblkhd; };
    std::size_t before = heap();
    const RendererPtr a = NewRenderer(song.get(), settings);
    const std::size_t first = heap() - before;
    before = heap();
    const RendererPtr b = NewRenderer(song.get(), settings);
    const std::size_t second = heap() - before;
    EXPECT_GT(first, second + bytes.size() / 2) << first << " then " << second;
#else
    const RendererPtr a = NewRenderer(song.get(), settings);
    const RendererPtr b = NewRenderer(song.get(), settings);
#endif
    quavlo_soundfont_free(font);
    EXPECT_TRUE(SameBits(ReadAll<float>(a.get(), 512, quavlo_renderer_read_float), expected));
    EXPECT_TRUE(SameBits(ReadAll<float>(b.get(), 100, quavlo_renderer_read_float), expected));
  }
  // Bytes that are not a soundfont, a file that is not there.
  quavlo_soundfont* bad = nullptr;
  EXPECT_EQ(quavlo_soundfont_from_memory("RIFF....WAVE", 12, &bad, &e), QUAVLO_ERROR_RENDER);
  EXPECT_STREQ(e.message, "the bytes are not a SoundFont 2 file");
  EXPECT_EQ(quavlo_soundfont_load("/nonexistent.sf2", &bad, &e), QUAVLO_ERROR_RENDER);
  EXPECT_STREQ(e.message, "cannot read the soundfont /nonexistent.sf2");
  EXPECT_EQ(bad, nullptr);
  EXPECT_EQ(quavlo_soundfont_from_memory(nullptr, 5, &bad, &e), QUAVLO_ERROR_ARGUMENT);
  // A soundfont cut short: loading it fails as a render error, not a crash.
  ASSERT_EQ(quavlo_soundfont_from_memory(bytes.data(), 4096, &bad, &e), QUAVLO_OK);
  settings.soundfont_handle = bad;
  quavlo_renderer* r = nullptr;
  EXPECT_EQ(quavlo_renderer_new(song.get(), nullptr, &settings, &r, &e), QUAVLO_ERROR_RENDER);
  EXPECT_STREQ(e.message, "cannot load the soundfont in memory");
  quavlo_soundfont_free(bad);
}

}  // namespace
}  // namespace quavlo::test
#endif
