#include "platform/notice_window.h"

namespace quavlo {

// Built without a window system: the notice and the "!M" box go to the terminal.
std::unique_ptr<Windows> OpenWindows(std::string&) {
  return nullptr;
}

}  // namespace quavlo
