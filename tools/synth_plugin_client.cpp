// SPDX-License-Identifier: MIT
// The built-in synth in a program built with plugins: each use loads quavlo-synth.so, so that
// the modes without the synth start without FluidSynth.
#include <cstdlib>
#include <iostream>

#include "platform/plugin.h"
#include "tools/synth_plugin.h"

namespace quavlo {

namespace {

const SynthPlugin* LoadSynth(std::string& error) {
  // FluidSynth loads a soundfont's samples on OpenMP threads, which spin while they wait by
  // default: on a busy machine that makes the load of a small soundfont three times as long,
  // and it takes processor time from play. They wait asleep instead, unless the user chose a
  // policy. libgomp reads it once, when the plugin brings it in.
  setenv("OMP_WAIT_POLICY", "passive", 0);
  return LoadPluginTable<SynthPlugin>(error);
}

}  // namespace

std::unique_ptr<LiveOutput> OpenSynthOutput(const std::string& soundfont) {
  std::string error;
  const SynthPlugin* plugin = LoadSynth(error);
  if (plugin == nullptr) {
    std::cerr << "quavlo: warning: the built-in synth cannot start: " << error
              << "; playing in silence (play on a MIDI port with --port NAME|NUMBER)\n";
    return std::make_unique<SilentOutput>();
  }
  return plugin->openSynthOutput(soundfont);
}

std::string RenderAudioFile(const Recording& rec, const RenderSettings& settings,
                            const AudioFileSettings& file, const std::string& output,
                            RenderedLevel& level, RenderProgress* progress) {
  std::string error;
  const SynthPlugin* plugin = LoadSynth(error);
  if (plugin == nullptr) return "the built-in synth cannot start: " + error;
  return plugin->renderAudioFile(rec, settings, file, output, level, progress);
}

std::string RenderPcm(const Recording& rec, const RenderSettings& settings,
                      std::vector<std::int16_t>& samples, RenderProgress* progress) {
  samples.clear();
  std::string error;
  const SynthPlugin* plugin = LoadSynth(error);
  if (plugin == nullptr) return "the built-in synth cannot start: " + error;
  return plugin->renderPcm(rec, settings, samples, progress);
}

}  // namespace quavlo
