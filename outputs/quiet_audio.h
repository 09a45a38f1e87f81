// SPDX-License-Identifier: MIT
// Keeps the audio and MIDI libraries' own error printing off stderr.
#pragma once

#include <memory>

namespace quavlo {

// The audio and MIDI libraries print their own errors on stderr (alsa-lib about missing
// cards, libjack about a server that is not running). Live play reports what matters in
// one line of its own, so their output is switched off once, before the first use. Also
// keeps libjack from starting a JACK server by itself.
void QuietAudioLibraries();

// Tells when the JACK server has gone away, which RtMidi's JACK output never reports: a JACK
// client of its own, without ports, whose shutdown callback the server's end calls. Null
// without JACK, or when no server answers.
class JackServerWatch {
 public:
  virtual ~JackServerWatch() = default;
  // Never waits, unless the server has just shut this watch out: then it looks whether the
  // server still answers.
  virtual bool Gone() = 0;
};
std::unique_ptr<JackServerWatch> WatchJackServer();

}  // namespace quavlo
