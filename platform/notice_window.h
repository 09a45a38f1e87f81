// SPDX-License-Identifier: MIT
// The notice window and the "!M" box: their text and the calls that show them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sequencer/midi_device.h"

namespace quavlo {

// The text of the notice that a song needs a newer player, as the window shows it.
inline constexpr std::string_view kNoticeText =
    "This song requires a newer version of QUAVLO Please update your QUAVLO using the URL "
    "below.";

// How the user ended the notice.
enum class NoticeChoice {
  kStop,   // the Stop button (from the keyboard: it has the focus when the notice opens)
  kClose,  // the Close button or the window's close box
};

// The notice shown after play when a song needs a newer player.
class Notice {
 public:
  virtual ~Notice() = default;
  // Shows the notice once and returns when the user ends it, or with kClose on a stop signal
  // (Ctrl-C, SIGTERM, SIGHUP). title is the song's title line as the file holds it
  // (Windows-1252); address is the download address (UTF-8).
  virtual NoticeChoice Show(std::string_view title, std::string_view address) = 0;
};

// The program's windows: the "!M" box and the notice. One per run.
class Windows {
 public:
  virtual ~Windows() = default;
  // A modal information box titled "!M"; Show returns when the user has closed it, or on a
  // stop signal. The text arrives in Windows-1252.
  virtual MessageBox& Messages() = 0;
  virtual Notice& NoticeWindow() = 0;
};

// Connects to the window system. Returns null when there is none: with the reason in why
// when the display cannot be opened, with why left empty when the program was built without
// windows.
std::unique_ptr<Windows> OpenWindows(std::string& why);

// Whether there is a window system to show windows on: on X11 a display named in the
// environment (DISPLAY or WAYLAND_DISPLAY); on Windows always. In the platform layer.
bool DisplayNamed();

// The download address of a newer player: $QUAVLO_DOWNLOAD_URL when set and not empty, else
// the address the program was built with.
std::string DownloadAddress();
std::string_view BuiltInDownloadAddress();

// The notice without a window: the text and the address on stderr.
void PrintNotice(std::string_view address);

}  // namespace quavlo
