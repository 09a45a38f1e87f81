// SPDX-License-Identifier: MIT
// The entry of the synth plugin, quavlo-synth.so.
#include "tools/synth_plugin.h"

#include "platform/plugin.h"

namespace {

const quavlo::SynthPlugin kTable{&quavlo::OpenSynthOutput, &quavlo::RenderAudioFile,
                                 &quavlo::RenderPcm};

}  // namespace

QUAVLO_PLUGIN_TABLE(kTable)
