// SPDX-License-Identifier: MIT
// Switches off the error printing of alsa-lib and libjack.
#include "outputs/quiet_audio.h"

#include <atomic>
#include <cstdlib>
#include <memory>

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

#if QUAVLO_WITH_JACK
namespace {

// A client activated without a process callback or ports (the server tells only an active
// client of its end).
jack_client_t* OpenActiveClient(JackShutdownCallback onShutdown, void* arg) {
  jack_status_t status{};
  jack_client_t* client = jack_client_open("quavlo-watch", JackNoStartServer, &status);
  if (client == nullptr) return nullptr;
  jack_on_shutdown(client, onShutdown, arg);
  if (jack_activate(client) != 0) {
    jack_client_close(client);
    return nullptr;
  }
  return client;
}

class JackClientWatch : public JackServerWatch {
 public:
  explicit JackClientWatch(jack_client_t* client) : client_(client) {}
  // A client that the server has shut out is never closed: libjack's close of it reads freed
  // memory (a crash). It goes with the process.
  ~JackClientWatch() override {
    if (client_ && !shutOut_.load()) jack_client_close(client_);
  }
  JackClientWatch(const JackClientWatch&) = delete;
  JackClientWatch& operator=(const JackClientWatch&) = delete;

  static std::unique_ptr<JackClientWatch> Open() {
    auto watch = std::make_unique<JackClientWatch>(nullptr);
    watch->client_ = OpenActiveClient(&JackClientWatch::OnShutdown, watch.get());
    if (!watch->client_) return nullptr;
    return watch;
  }

  // A client is shut out when the server ends, and also alone, when the server drops it (a
  // cycle too slow on a busy machine): the server is gone only when a new client finds none.
  bool Gone() override {
    if (gone_ || !shutOut_.load()) return gone_;
    shutOut_ = false;  // the client shut out is left as it is (above)
    client_ = OpenActiveClient(&JackClientWatch::OnShutdown, this);
    gone_ = client_ == nullptr;
    return gone_;
  }

 private:
  static void OnShutdown(void* self) { static_cast<JackClientWatch*>(self)->shutOut_ = true; }

  jack_client_t* client_;
  std::atomic<bool> shutOut_{false};
  bool gone_ = false;
};

}  // namespace

std::unique_ptr<JackServerWatch> WatchJackServer() {
  QuietAudioLibraries();
  return JackClientWatch::Open();
}
#else
std::unique_ptr<JackServerWatch> WatchJackServer() {
  return nullptr;
}
#endif

}  // namespace quavlo
