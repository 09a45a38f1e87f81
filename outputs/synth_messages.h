// SPDX-License-Identifier: MIT
// Channel messages played on a FluidSynth synth, as a MIDI input takes them.
#pragma once

#include <fluidsynth.h>

#include "play/midi_wire.h"

namespace quavlo {

// Plays one channel message on a FluidSynth synth, as a MIDI input would take it.
void SendToSynth(fluid_synth_t* synth, const WireMessage& m);

}  // namespace quavlo
