// SPDX-License-Identifier: MIT
// The notice and the "!M" box on the terminal, for a build without a window system.
#include "platform/notice_window.h"

namespace quavlo {

// Built without a window system: the notice and the "!M" box go to the terminal.
std::unique_ptr<Windows> OpenWindows(std::string&) {
  return nullptr;
}

}  // namespace quavlo
