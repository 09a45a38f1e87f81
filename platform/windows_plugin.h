// SPDX-License-Identifier: MIT
// The windows on X11 as a plugin over FLTK.
#pragma once

#include <memory>
#include <string>

#include "platform/notice_window.h"

namespace quavlo {

// The windows on X11 as a plugin (platform/plugin.h), over FLTK. The program's OpenWindows
// loads it and calls this.
struct WindowsPlugin {
  static constexpr const char* kFile = "quavlo-windows.so";
  std::unique_ptr<Windows> (*openWindows)(std::string& why);
};

}  // namespace quavlo
