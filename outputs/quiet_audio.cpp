// SPDX-License-Identifier: MIT
// Switches off the error printing of alsa-lib and libjack.
#include "outputs/quiet_audio.h"

#include <cstdlib>

#if QUAVLO_WITH_ALSA
#include <alsa/asoundlib.h>
#endif
#if QUAVLO_WITH_JACK
#include <jack/jack.h>
#endif

namespace quavlo {

namespace {

#if QUAVLO_WITH_ALSA
extern "C" void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}
#endif
#if QUAVLO_WITH_JACK
extern "C" void IgnoreJackText(const char*) {}
#endif

}  // namespace

void QuietAudioLibraries() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("JACK_NO_START_SERVER", "1", 1);
#if QUAVLO_WITH_ALSA
  snd_lib_error_set_handler(IgnoreAlsaError);
#endif
#if QUAVLO_WITH_JACK
  jack_set_error_function(IgnoreJackText);
  jack_set_info_function(IgnoreJackText);
#endif
}

}  // namespace quavlo
