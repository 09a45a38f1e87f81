/*
 * Prints the notice text with a download address, and tells whether the environment names a
 * display. The address comes from the environment if set there, otherwise from the value built in.
 */
#include <cstdlib>
#include <iostream>

#include "app/notice_window.h"
#include "app/text_escape.h"

#ifndef QUAVLO_DOWNLOAD_URL
// A definition given at build time takes precedence over this one.
#define QUAVLO_DOWNLOAD_URL "https://quavlo.example/download/"
#endif

namespace quavlo {

namespace {
// A variable set to nothing counts as unset.
bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}
}  // namespace

bool DisplayNamed() {
  return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}

std::string DownloadAddress() {
  if (Set("QUAVLO_DOWNLOAD_URL")) return std::getenv("QUAVLO_DOWNLOAD_URL");
  return std::string(BuiltInDownloadAddress());
}

std::string_view BuiltInDownloadAddress() {
  return QUAVLO_DOWNLOAD_URL;
}

// The address may come from the environment, so it is escaped before it reaches the terminal.
void PrintNotice(std::string_view address) {
  std::cerr << kNoticeText << '\n' << EscapeUtf8(address) << '\n';
}

}  // namespace quavlo
