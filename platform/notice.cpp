// SPDX-License-Identifier: MIT
// The notice that a song needs a newer player, and the download address it names.
#include <cstdlib>
#include <iostream>

#include "platform/notice_window.h"
#include "play/text_escape.h"

#ifndef QUAVLO_DOWNLOAD_URL
#define QUAVLO_DOWNLOAD_URL "https://quavlo.example/download/"
#endif

namespace quavlo {

std::string DownloadAddress() {
  const char* v = std::getenv("QUAVLO_DOWNLOAD_URL");
  if (v != nullptr && *v != '\0') return v;
  return std::string(BuiltInDownloadAddress());
}

std::string_view BuiltInDownloadAddress() {
  return QUAVLO_DOWNLOAD_URL;
}

void PrintNotice(std::string_view address) {
  // The address can come from the environment, so it is escaped first.
  std::cerr << kNoticeText << '\n' << EscapeUtf8(address) << '\n';
}

}  // namespace quavlo
