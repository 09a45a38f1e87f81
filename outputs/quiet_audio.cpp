#include "outputs/quiet_audio.h"

#include <atomic>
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

#if QUAVLO_WITH_JACK
namespace {

class JackClientWatch : public JackServerWatch {
 public:
  explicit JackClientWatch(jack_client_t* client) : client_(client) {
    jack_on_shutdown(client_, &JackClientWatch::OnShutdown, this);
  }
  ~JackClientWatch() override { jack_client_close(client_); }
  JackClientWatch(const JackClientWatch&) = delete;
  JackClientWatch& operator=(const JackClientWatch&) = delete;

  bool Activate() { return jack_activate(client_) == 0; }
  bool Gone() const override { return gone_.load(std::memory_order_relaxed); }

 private:
  static void OnShutdown(void* self) { static_cast<JackClientWatch*>(self)->gone_ = true; }

  jack_client_t* client_;
  std::atomic<bool> gone_{false};
};

}  // namespace

std::unique_ptr<JackServerWatch> WatchJackServer() {
  QuietAudioLibraries();
  jack_status_t status{};
  jack_client_t* client = jack_client_open("quavlo-watch", JackNoStartServer, &status);
  if (client == nullptr) return nullptr;
  // Activated, without a process callback or ports: the server tells only an active
  // client of its end.
  auto watch = std::make_unique<JackClientWatch>(client);
  if (!watch->Activate()) return nullptr;
  return watch;
}
#else
std::unique_ptr<JackServerWatch> WatchJackServer() {
  return nullptr;
}
#endif

}  // namespace quavlo
