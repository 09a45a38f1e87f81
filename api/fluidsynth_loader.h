// SPDX-License-Identifier: MIT
// FluidSynth loaded at run time by the shared library (fluidsynth_loader.cpp).
#pragma once

namespace quavlo {
// True once FluidSynth has been loaded; loads it on the first call.
bool FluidSynthLoads();
}  // namespace quavlo
