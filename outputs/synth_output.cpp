// SPDX-License-Identifier: MIT
// The built-in synth: FluidSynth with a General MIDI soundfont on the system's audio output.
#include <fluidsynth.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outputs/live_outputs.h"
#include "outputs/quiet_audio.h"
#include "outputs/synth_messages.h"
#include "play/text_escape.h"

namespace quavlo {

namespace {

// The soundfonts that Debian's packages install, best first.
constexpr const char* kSystemSoundfonts[] = {
    "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "/usr/share/soundfonts/default.sf2",
};

// The audio drivers to try, in this order. FluidSynth's "file" driver is never among them:
// it "succeeds" by writing a wave file into the working directory.
constexpr const char* kAudioDrivers[] = {"pipewire", "pulseaudio", "jack", "alsa",
                                         "sdl2",     "portaudio",  "oss"};

// How long the last sound may ring on before the audio output closes.
constexpr auto kRingOut = std::chrono::milliseconds(250);

constexpr double kLiveRate = 48000;
constexpr double kGain = 0.4;  // FluidSynth's 0.2 is very quiet for a single voice

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The soundfont to use: the one named on the command line, else in QUAVLO_SOUNDFONT, else
// the first of the system's. Empty when none is there; `named` tells whether one was named.
std::string ChooseSoundfont(const std::string& option, bool& named) {
  named = true;
  if (!option.empty()) return option;
  if (const char* env = std::getenv("QUAVLO_SOUNDFONT"); env && *env) return env;
  named = false;
  for (const char* p : kSystemSoundfonts) {
    if (IsFile(p)) return p;
  }
  return {};
}

void Warn(const std::string& what, const char* advice) {
  std::cerr << "quavlo: warning: " << what << "; playing in silence (" << advice << ")\n";
}

constexpr const char* kOtherFont =
    "give another with --soundfont FILE, or play on a MIDI port "
    "with --port NAME|NUMBER";

std::vector<std::string> CompiledDrivers(fluid_settings_t* settings) {
  std::vector<std::string> names;
  fluid_settings_foreach_option(settings, "audio.driver", &names,
                                [](void* data, const char*, const char* option) {
                                  static_cast<std::vector<std::string>*>(data)->push_back(option);
                                });
  return names;
}

// What the synth reported at the error level while it played: its audio output lost (the
// JACK server gone: "Lost the connection to the JACK server"; the sound server's connection
// broken). FluidSynth tells such a loss only in its log, from the driver's own thread.
struct AudioLoss {
  std::mutex mutex;
  std::atomic<bool> listening{false};
  std::atomic<bool> lost{false};
  std::string why;  // the first report since listening began
};

AudioLoss& Loss() {
  static auto* loss = new AudioLoss;  // never freed: a driver's thread may report at exit
  return *loss;
}

extern "C" void OnSynthError(int, const char* message, void*) {
  AudioLoss& loss = Loss();
  if (!loss.listening.load()) return;
  const std::lock_guard<std::mutex> lock(loss.mutex);
  if (loss.lost.load()) return;
  loss.why = message ? message : "unknown failure";
  loss.lost = true;
}

// The synth on an audio output. An output lost during play warns once on stderr, play goes on
// in silence and the program ends with status 1; meanwhile the same driver is opened again
// every kRetry on a thread of its own, and once it opens (the JACK server back), the sound
// goes on there.
class SynthOutput : public LiveOutput {
 public:
  SynthOutput(fluid_settings_t* settings, fluid_synth_t* synth, fluid_audio_driver_t* driver,
              std::string driverName)
      : settings_(settings), synth_(synth), driver_(driver), driverName_(std::move(driverName)) {
    Listen();
  }
  SynthOutput(const SynthOutput&) = delete;
  SynthOutput& operator=(const SynthOutput&) = delete;

  ~SynthOutput() override {
    // A loss not yet seen on the playing thread: its driver is left as the lost ones are.
    if (!lost_ && Loss().lost.load()) KeepLost(driver_.exchange(nullptr));
    Loss().listening = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    if (reconnect_.joinable()) reconnect_.join();
    // The end of play has silenced every channel; let what the audio output still holds
    // play out, then close the output before the synth it reads from.
    if (driver_) std::this_thread::sleep_for(kRingOut);
    if (driver_) delete_fluid_audio_driver(driver_);
    delete_fluid_synth(synth_);
    delete_fluid_settings(settings_);
  }

  void Send(const Stamp&, std::int32_t packed) override {
    LookAtOutput();
    const std::optional<WireMessage> m = ToWire(packed);
    if (!m) return;
    SendToSynth(synth_, *m);
  }

  void Close() override { LookAtOutput(); }

  bool Audible() const override { return true; }
  bool Failed() const override { return failed_; }

 private:
  static constexpr auto kRetry = std::chrono::milliseconds(250);

  static void Listen() {
    AudioLoss& loss = Loss();
    const std::lock_guard<std::mutex> lock(loss.mutex);
    loss.why.clear();
    loss.lost = false;
    loss.listening = true;
  }

  // On the playing thread: tells of a loss, and of the output back.
  void LookAtOutput() {
    if (!lost_ && Loss().lost.load(std::memory_order_relaxed)) {
      AudioLoss& loss = Loss();
      std::string why;
      {
        const std::lock_guard<std::mutex> lock(loss.mutex);
        loss.listening = false;
        why = loss.why;
      }
      lost_ = true;
      failed_ = true;
      std::cerr << "quavlo: warning: the audio output (" << driverName_
                << ") failed: " << EscapeControls(why)
                << "; playing on in silence until it can be opened again\n";
      reconnect_ = std::thread([this] { Reconnect(); });
    } else if (lost_ && back_.load()) {
      reconnect_.join();
      back_ = false;
      lost_ = false;
      std::cerr << "quavlo: the audio output (" << driverName_ << ") is back; playing on\n";
      Listen();
    }
  }

  // A lost driver, kept where the leak checker sees it, never deleted (below).
  static void KeepLost(fluid_audio_driver_t* driver) {
    static auto* kept = new std::vector<fluid_audio_driver_t*>;  // never freed
    static std::mutex keeping;
    const std::lock_guard<std::mutex> lock(keeping);
    kept->push_back(driver);
  }

  // On a thread of its own: the same driver opened again until it opens or play ends. The
  // lost one is left as it is, never deleted: JACK's client of a server that has gone cannot
  // be closed (libjack reads freed memory), and it goes with the process.
  void Reconnect() {
    KeepLost(driver_.exchange(nullptr));
    std::unique_lock<std::mutex> lock(mutex_);
    while (!closing_) {
      lock.unlock();
      fluid_audio_driver_t* driver = new_fluid_audio_driver(settings_, synth_);
      lock.lock();
      if (driver) {
        driver_ = driver;
        back_ = true;
        return;
      }
      wake_.wait_for(lock, kRetry, [this] { return closing_; });
    }
  }

  fluid_settings_t* settings_;
  fluid_synth_t* synth_;
  std::atomic<fluid_audio_driver_t*> driver_;
  std::string driverName_;
  bool lost_ = false;    // the playing thread has told of a loss, not yet of the output back
  bool failed_ = false;  // an output was lost during play
  std::atomic<bool> back_{false};
  std::thread reconnect_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool closing_ = false;
};

// Silence, when no audio output opens, while the soundfont that none will play goes on
// loading: play need not wait for it. The synth goes once the load has ended.
class SilentWhileLoading : public SilentOutput {
 public:
  SilentWhileLoading(fluid_settings_t* settings, fluid_synth_t* synth, std::future<int> load)
      : settings_(settings), synth_(synth), load_(std::move(load)) {}
  SilentWhileLoading(const SilentWhileLoading&) = delete;
  SilentWhileLoading& operator=(const SilentWhileLoading&) = delete;
  ~SilentWhileLoading() override {
    load_.wait();
    delete_fluid_synth(synth_);
    delete_fluid_settings(settings_);
  }

 private:
  fluid_settings_t* settings_;
  fluid_synth_t* synth_;
  std::future<int> load_;
};

}  // namespace

std::unique_ptr<LiveOutput> OpenSynthOutput(const std::string& soundfont) {
  QuietAudioLibraries();
  for (int level = 0; level < LAST_LOG_LEVEL; ++level) {
    fluid_set_log_function(level, nullptr, nullptr);
  }

  bool named = false;
  const std::string font = ChooseSoundfont(soundfont, named);
  if (font.empty()) {
    Warn("no General MIDI soundfont found for the built-in synth",
         "give one with --soundfont FILE or QUAVLO_SOUNDFONT, install timgm6mb-soundfont, or "
         "play on a MIDI port with --port NAME|NUMBER");
    return std::make_unique<SilentOutput>();
  }
  if (!IsFile(font) || !fluid_is_soundfont(font.c_str())) {
    Warn("cannot use the soundfont " + EscapeUtf8(font) + ": " +
             (IsFile(font) ? "it is not a soundfont" : "there is no such file"),
         kOtherFont);
    return std::make_unique<SilentOutput>();
  }

  fluid_settings_t* settings = new_fluid_settings();
  // The rate of most sound servers and cards: an audio output at another rate makes the
  // driver set the synth's rate, which waits for the soundfont's load below to end.
  if (settings) fluid_settings_setnum(settings, "synth.sample-rate", kLiveRate);
  fluid_synth_t* synth = settings ? new_fluid_synth(settings) : nullptr;
  if (!synth) {
    delete_fluid_settings(settings);
    Warn("the built-in synth cannot start", "play on a MIDI port with --port NAME|NUMBER");
    return std::make_unique<SilentOutput>();
  }
  fluid_synth_set_gain(synth, static_cast<float>(kGain));
  fluid_settings_setint(settings, "audio.jack.autoconnect", 1);
  fluid_settings_setstr(settings, "audio.jack.id", "quavlo");

  // The soundfont loads while the audio output opens, the two longest steps of the start.
  // The synth's API is thread-safe; the audio output renders silence until notes arrive.
  std::future<int> load = std::async(
      std::launch::async, [synth, font] { return fluid_synth_sfload(synth, font.c_str(), 1); });
  const std::vector<std::string> compiled = CompiledDrivers(settings);
  fluid_audio_driver_t* driver = nullptr;
  std::string tried;
  std::string opened;
  for (const char* name : kAudioDrivers) {
    if (std::find(compiled.begin(), compiled.end(), name) == compiled.end()) continue;
    fluid_settings_setstr(settings, "audio.driver", name);
    driver = new_fluid_audio_driver(settings, synth);
    if (driver) {
      opened = name;
      break;
    }
    tried += tried.empty() ? name : std::string(", ") + name;
  }
  if (!driver) {
    Warn("no audio output for the built-in synth (tried " + (tried.empty() ? "none" : tried) + ")",
         "play on a MIDI port with --port NAME|NUMBER");
    return std::make_unique<SilentWhileLoading>(settings, synth, std::move(load));
  }
  if (load.get() == FLUID_FAILED) {
    delete_fluid_audio_driver(driver);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    Warn("cannot load the soundfont " + EscapeUtf8(font), kOtherFont);
    return std::make_unique<SilentOutput>();
  }
  // From here on an error that the synth reports is its audio output lost.
  for (int level : {FLUID_PANIC, FLUID_ERR}) fluid_set_log_function(level, OnSynthError, nullptr);
  return std::make_unique<SynthOutput>(settings, synth, driver, opened);
}

}  // namespace quavlo
