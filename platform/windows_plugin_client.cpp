// SPDX-License-Identifier: MIT
// The windows in a program built with plugins: opening them loads quavlo-windows.so, so that
// the modes without windows start without FLTK and X11.
#include "platform/plugin.h"
#include "platform/windows_plugin.h"

namespace quavlo {

std::unique_ptr<Windows> OpenWindows(std::string& why) {
  const WindowsPlugin* plugin = LoadPluginTable<WindowsPlugin>(why);
  if (plugin == nullptr) return nullptr;
  return plugin->openWindows(why);
}

}  // namespace quavlo
