// SPDX-License-Identifier: MIT
// The built-in synth: FluidSynth with a General MIDI soundfont on the system's audio output.
#include <fluidsynth.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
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

class SynthOutput : public LiveOutput {
 public:
  SynthOutput(fluid_settings_t* settings, fluid_synth_t* synth, fluid_audio_driver_t* driver)
      : settings_(settings), synth_(synth), driver_(driver) {}
  SynthOutput(const SynthOutput&) = delete;
  SynthOutput& operator=(const SynthOutput&) = delete;

  ~SynthOutput() override {
    // The end of play has silenced every channel; let what the audio output still holds
    // play out, then close the output before the synth it reads from.
    std::this_thread::sleep_for(kRingOut);
    delete_fluid_audio_driver(driver_);
    delete_fluid_synth(synth_);
    delete_fluid_settings(settings_);
  }

  void Send(const Stamp&, std::int32_t packed) override {
    const std::optional<WireMessage> m = ToWire(packed);
    if (!m) return;
    SendToSynth(synth_, *m);
  }

  bool Audible() const override { return true; }

 private:
  fluid_settings_t* settings_;
  fluid_synth_t* synth_;
  fluid_audio_driver_t* driver_;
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
  for (const char* name : kAudioDrivers) {
    if (std::find(compiled.begin(), compiled.end(), name) == compiled.end()) continue;
    fluid_settings_setstr(settings, "audio.driver", name);
    driver = new_fluid_audio_driver(settings, synth);
    if (driver) break;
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
  return std::make_unique<SynthOutput>(settings, synth, driver);
}

}  // namespace quavlo
