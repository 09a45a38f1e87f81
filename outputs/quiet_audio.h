// SPDX-License-Identifier: MIT
// Keeps the audio and MIDI libraries' own error printing off stderr.
#pragma once

namespace quavlo {

// The audio and MIDI libraries print their own errors on stderr (alsa-lib about missing
// cards, libjack about a server that is not running). Live play reports what matters in
// one line of its own, so their output is switched off once, before the first use. Also
// keeps libjack from starting a JACK server by itself.
void QuietAudioLibraries();

}  // namespace quavlo
