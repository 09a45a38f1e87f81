// SPDX-License-Identifier: MIT
// The cost of a renderer's read of 512 frames beside the synth's own for the same frames.
//
// renderer_cost [SONG] [ROUNDS]: a renderer (cores 1, 44.1 kHz) and, as its peer, a bare
// FluidSynth synth with the same soundfont and settings that is sent the same messages at
// the same frames and writes 520 frames a block (what the renderer's synth makes for 512
// output frames at its 44.8 kHz) without the resampler, the level or the rest. Each round
// reads the whole song, a block from each in turns; the figure is the median over the rounds
// of the median block time.
#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "include/quavlo/quavlo.h"
#include "outputs/synth_messages.h"
#include "play/midi_wire.h"
#include "play/offline.h"
#include "song/song_file.h"
#include "tools/render.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : QUAVLO_SOURCE_DIR "/examples/demo.dat";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  quavlo_song* song = nullptr;
  quavlo_error e;
  if (quavlo_song_load(bytes.data(), bytes.size(), &song, &e) != QUAVLO_OK) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), e.message);
    return 1;
  }
  const quavlo::Recording rec = quavlo::RecordSong(quavlo::LoadSong(bytes));
  const std::string soundfont = quavlo::FindSoundfont("");
  quavlo_render_settings settings;
  quavlo_render_settings_init(&settings);
  settings.normalize = 0;
  settings.cores = 1;
  std::vector<double> renderer;
  std::vector<double> synth;
  std::vector<float> out(2 * 512);
  std::vector<float> left(520);
  std::vector<float> right(520);
  for (int round = 0; round < rounds; ++round) {
    quavlo_renderer* r = nullptr;
    if (quavlo_renderer_new(song, nullptr, &settings, &r, &e) != QUAVLO_OK) {
      std::fprintf(stderr, "%s\n", e.message);
      return 1;
    }
    fluid_settings_t* fs = new_fluid_settings();
    fluid_settings_setnum(fs, "synth.sample-rate", 44800);
    fluid_settings_setnum(fs, "synth.gain", 0.5);
    fluid_settings_setint(fs, "synth.cpu-cores", 1);
    fluid_settings_setint(fs, "synth.min-note-length", 0);
    fluid_synth_t* peer = new_fluid_synth(fs);
    fluid_synth_sfload(peer, soundfont.c_str(), 1);
    std::vector<double> a;
    std::vector<double> b;
    std::size_t next = 0;
    std::int64_t frame = 0;
    for (;;) {
      auto t0 = Clock::now();
      const std::size_t n = quavlo_renderer_read_float(r, 512, out.data());
      auto t1 = Clock::now();
      a.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      // The peer: the messages due by the end of its block, then the block.
      t0 = Clock::now();
      while (next < rec.messages.size() && rec.messages[next].ms * 448 / 10 < frame + 520) {
        if (const auto wire = quavlo::ToWire(rec.messages[next].packed)) {
          quavlo::SendToSynth(peer, *wire);
        }
        ++next;
      }
      fluid_synth_write_float(peer, 520, left.data(), 0, 1, right.data(), 0, 1);
      frame += 520;
      t1 = Clock::now();
      b.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      if (n < 512) break;
    }
    renderer.push_back(Median(a));
    synth.push_back(Median(b));
    delete_fluid_synth(peer);
    delete_fluid_settings(fs);
    quavlo_renderer_free(r);
  }
  quavlo_song_free(song);
  const double ra = Median(renderer);
  const double sa = Median(synth);
  std::printf("%s, %d rounds, median of the median block\n", path.c_str(), rounds);
  std::printf("renderer read of 512 frames:   %8.1f us\n", ra);
  std::printf("synth's own 520 frames:        %8.1f us\n", sa);
  std::printf("ratio:                         %8.2f\n", sa > 0 ? ra / sa : 0.0);
  return 0;
}
