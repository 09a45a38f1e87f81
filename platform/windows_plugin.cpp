// SPDX-License-Identifier: MIT
// The entry of the windows plugin, quavlo-windows.so.
#include "platform/windows_plugin.h"

#include "platform/plugin.h"

namespace {

const quavlo::WindowsPlugin kTable{&quavlo::OpenWindows};

}  // namespace

QUAVLO_PLUGIN_TABLE(kTable)
