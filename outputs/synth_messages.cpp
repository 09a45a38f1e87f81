// SPDX-License-Identifier: MIT
// Channel messages played on a FluidSynth synth.
#include "outputs/synth_messages.h"

namespace quavlo {

void SendToSynth(fluid_synth_t* synth, const WireMessage& m) {
  const int ch = m.channel();
  const int d1 = m.bytes[1];
  const int d2 = m.bytes[2];
  // FLUID_FAILED from these (a note-off for a note that is not sounding, say) is no error.
  switch (m.status() & 0xF0) {
    case 0x80:
      fluid_synth_noteoff(synth, ch, d1);
      break;
    case 0x90:
      if (d2 == 0) {
        fluid_synth_noteoff(synth, ch, d1);
      } else {
        fluid_synth_noteon(synth, ch, d1, d2);
      }
      break;
    case 0xA0:
      fluid_synth_key_pressure(synth, ch, d1, d2);
      break;
    case 0xB0:
      fluid_synth_cc(synth, ch, d1, d2);
      break;
    case 0xC0:
      fluid_synth_program_change(synth, ch, d1);
      break;
    case 0xD0:
      fluid_synth_channel_pressure(synth, ch, d1);
      break;
    case 0xE0:
      fluid_synth_pitch_bend(synth, ch, d1 + d2 * 128);
      break;
    default:
      break;
  }
}

}  // namespace quavlo
