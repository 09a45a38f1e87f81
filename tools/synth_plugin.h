// SPDX-License-Identifier: MIT
// The built-in synth as a plugin over FluidSynth.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outputs/live_outputs.h"
#include "tools/audio_file.h"
#include "tools/render.h"

namespace quavlo {

// The built-in synth as a plugin (platform/plugin.h): live play on FluidSynth and the offline
// render. The program's OpenSynthOutput, RenderAudioFile and RenderPcm load it and call these.
struct SynthPlugin {
  static constexpr const char* kFile = "quavlo-synth.so";
  std::unique_ptr<LiveOutput> (*openSynthOutput)(const std::string& soundfont);
  std::string (*renderAudioFile)(const Recording& rec, const RenderSettings& settings,
                                 const AudioFileSettings& file, const std::string& output,
                                 RenderedLevel& level, RenderProgress* progress);
  std::string (*renderPcm)(const Recording& rec, const RenderSettings& settings,
                           std::vector<std::int16_t>& samples, RenderProgress* progress);
};

}  // namespace quavlo
