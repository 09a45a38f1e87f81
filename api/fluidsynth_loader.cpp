// SPDX-License-Identifier: MIT
// FluidSynth for the shared library, loaded when a render first needs it (dlopen): a host
// that never renders needs no FluidSynth, so libquavlo.so.0 links none and its package does not
// depend on it. Each FluidSynth function the render calls is defined here and forwarded; with
// no FluidSynth to load, new_fluid_settings gives null and the render says so.
#include "api/fluidsynth_loader.h"

#include <dlfcn.h>
#include <fluidsynth.h>

#ifndef QUAVLO_FLUIDSYNTH_SONAME
#define QUAVLO_FLUIDSYNTH_SONAME "libfluidsynth.so.3"
#endif

namespace {

void* Library() {
  static void* const handle = [] {
    // FluidSynth's log is process-wide: where the host has FluidSynth loaded already, its log
    // is the host's to set and stays as it is; a copy loaded here for the library alone says
    // nothing (the library reports what fails as statuses).
    const bool hosts = dlopen(QUAVLO_FLUIDSYNTH_SONAME, RTLD_NOW | RTLD_NOLOAD) != nullptr;
    void* const library = dlopen(QUAVLO_FLUIDSYNTH_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library && !hosts) {
      using SetLog = fluid_log_function_t (*)(int, fluid_log_function_t, void*);
      if (auto set = reinterpret_cast<SetLog>(dlsym(library, "fluid_set_log_function"))) {
        for (int level = 0; level < LAST_LOG_LEVEL; ++level) set(level, nullptr, nullptr);
      }
    }
    return library;
  }();
  return handle;
}

template <typename F>
F Symbol(const char* name) {
  void* const library = Library();
  return library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
}

}  // namespace

bool quavlo::FluidSynthLoads() {
  return Library() != nullptr;
}

// The function NAME of FluidSynth's header, with its parameters PARAMS and the names ARGS
// passed on; FAIL is what it gives when FluidSynth is not there.
#define QUAVLO_FORWARD(ret, name, fail, params, args)             \
  extern "C" ret name params {                                    \
    static const auto forward = Symbol<decltype(&::name)>(#name); \
    if (!forward) return fail;                                    \
    return forward args;                                          \
  }

QUAVLO_FORWARD(fluid_settings_t*, new_fluid_settings, nullptr, (void), ())
QUAVLO_FORWARD(void, delete_fluid_settings, , (fluid_settings_t * s), (s))
QUAVLO_FORWARD(fluid_synth_t*, new_fluid_synth, nullptr, (fluid_settings_t * s), (s))
QUAVLO_FORWARD(void, delete_fluid_synth, , (fluid_synth_t * s), (s))
QUAVLO_FORWARD(fluid_log_function_t, fluid_set_log_function, nullptr,
               (int level, fluid_log_function_t fun, void* data), (level, fun, data))
QUAVLO_FORWARD(int, fluid_settings_setint, FLUID_FAILED,
               (fluid_settings_t * s, const char* name, int val), (s, name, val))
QUAVLO_FORWARD(int, fluid_settings_setnum, FLUID_FAILED,
               (fluid_settings_t * s, const char* name, double val), (s, name, val))
QUAVLO_FORWARD(int, fluid_settings_getnum_range, FLUID_FAILED,
               (fluid_settings_t * s, const char* name, double* min, double* max),
               (s, name, min, max))
QUAVLO_FORWARD(int, fluid_synth_sfload, FLUID_FAILED,
               (fluid_synth_t * s, const char* filename, int reset_presets),
               (s, filename, reset_presets))
QUAVLO_FORWARD(int, fluid_synth_noteon, FLUID_FAILED,
               (fluid_synth_t * s, int chan, int key, int vel), (s, chan, key, vel))
QUAVLO_FORWARD(int, fluid_synth_noteoff, FLUID_FAILED, (fluid_synth_t * s, int chan, int key),
               (s, chan, key))
QUAVLO_FORWARD(int, fluid_synth_cc, FLUID_FAILED, (fluid_synth_t * s, int chan, int ctrl, int val),
               (s, chan, ctrl, val))
QUAVLO_FORWARD(int, fluid_synth_program_change, FLUID_FAILED,
               (fluid_synth_t * s, int chan, int program), (s, chan, program))
QUAVLO_FORWARD(int, fluid_synth_channel_pressure, FLUID_FAILED,
               (fluid_synth_t * s, int chan, int val), (s, chan, val))
QUAVLO_FORWARD(int, fluid_synth_key_pressure, FLUID_FAILED,
               (fluid_synth_t * s, int chan, int key, int val), (s, chan, key, val))
QUAVLO_FORWARD(int, fluid_synth_pitch_bend, FLUID_FAILED, (fluid_synth_t * s, int chan, int val),
               (s, chan, val))
QUAVLO_FORWARD(int, fluid_synth_set_polyphony, FLUID_FAILED, (fluid_synth_t * s, int polyphony),
               (s, polyphony))
QUAVLO_FORWARD(int, fluid_synth_get_polyphony, FLUID_FAILED, (fluid_synth_t * s), (s))
QUAVLO_FORWARD(int, fluid_synth_get_active_voice_count, FLUID_FAILED, (fluid_synth_t * s), (s))
QUAVLO_FORWARD(int, fluid_synth_set_interp_method, FLUID_FAILED,
               (fluid_synth_t * s, int chan, int interp_method), (s, chan, interp_method))
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
QUAVLO_FORWARD(void, fluid_synth_set_sample_rate, , (fluid_synth_t * s, float sample_rate),
               (s, sample_rate))
#pragma GCC diagnostic pop
QUAVLO_FORWARD(int, fluid_synth_write_float, FLUID_FAILED,
               (fluid_synth_t * s, int len, void* lout, int loff, int lincr, void* rout, int roff,
                int rincr),
               (s, len, lout, loff, lincr, rout, roff, rincr))
// The loader of soundfonts in memory (tools/render.cpp).
QUAVLO_FORWARD(fluid_sfloader_t*, new_fluid_defsfloader, nullptr, (fluid_settings_t * s), (s))
QUAVLO_FORWARD(int, fluid_sfloader_set_callbacks, FLUID_FAILED,
               (fluid_sfloader_t * loader, fluid_sfloader_callback_open_t open,
                fluid_sfloader_callback_read_t read, fluid_sfloader_callback_seek_t seek,
                fluid_sfloader_callback_tell_t tell, fluid_sfloader_callback_close_t close),
               (loader, open, read, seek, tell, close))
QUAVLO_FORWARD(void, fluid_synth_add_sfloader, , (fluid_synth_t * s, fluid_sfloader_t* loader),
               (s, loader))
