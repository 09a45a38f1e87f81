// SPDX-License-Identifier: MIT
// The entry of the synth plugin, quavlo-synth.so.
#include "tools/synth_plugin.h"

#include <fluidsynth.h>

#include "platform/plugin.h"

namespace {

// The program owns its process: FluidSynth's own log says nothing on its terminal (the
// program reports what fails in its own words), set once as the plugin loads.
[[maybe_unused]] const bool kFluidSynthQuiet = [] {
  for (int level = 0; level < LAST_LOG_LEVEL; ++level)
    fluid_set_log_function(level, nullptr, nullptr);
  return true;
}();

const quavlo::SynthPlugin kTable{&quavlo::OpenSynthOutput, &quavlo::RenderAudioFile,
                                 &quavlo::RenderPcm};

}  // namespace

QUAVLO_PLUGIN_TABLE(kTable)
