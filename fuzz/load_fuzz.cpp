// SPDX-License-Identifier: MIT
// Loading with macro expansion on any bytes: a SongError is the only way to refuse them, and
// a loaded song's grid holds what loading promises.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/play_contract.h"
#include "play/text_escape.h"
#include "song/macros.h"
#include "song/song_error.h"
#include "song/song_file.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "load contract broken: %s\n", what.c_str());
  std::abort();
}

void CheckGrid(const quavlo::Song& song) {
  if (song.lastSection < 0 || song.lastSection >= quavlo::kMaxSections) {
    Fail("lastSection " + std::to_string(song.lastSection));
  }
  // Sections after the last one are never touched by loading; one of them is checked.
  const std::size_t checked =
      std::min<std::size_t>(static_cast<std::size_t>(song.lastSection) + 2, quavlo::kMaxSections);
  for (std::size_t k = 0; k < checked; ++k) {
    const bool inSong = k <= static_cast<std::size_t>(song.lastSection);
    for (std::size_t v = 0; v < static_cast<std::size_t>(quavlo::kVoices); ++v) {
      const bool loaded = inSong && !song.voiceDone[k][v];
      if (!inSong && song.voiceDone[k][v]) Fail("a cell after the last section is done");
      if (loaded && !song.voiceLoaded[v]) Fail("voice " + std::to_string(v) + " not marked");
      if (!loaded && !song.voiceText[k][v].empty()) {
        Fail("section " + std::to_string(k) + ", voice " + std::to_string(v) +
             " holds text but is not loaded");
      }
    }
  }
}

void CheckEscapes(std::string_view title) {
  // The title and any song text reach a terminal only through these.
  const std::string escaped = quavlo::EscapeSongText(title);
  if (quavlo::HasTerminalControl(escaped)) Fail("EscapeSongText lets a control through");
  if (quavlo::EscapeUtf8(quavlo::Cp1252ToUtf8(title)) != escaped) {
    Fail("EscapeUtf8 of the UTF-8 title differs from EscapeSongText");
  }
  if (quavlo::HasTerminalControl(quavlo::EscapeUtf8(title))) {
    Fail("EscapeUtf8 lets a control or a stray byte through");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Seven inputs in eight load with a cap of 64 KiB: the cap's code is the same, and an input
  // that expands up to the cap costs 256 times less, so far more inputs are tried. The rest
  // meet the program's own cap.
  const std::uint64_t cap = size % 8 == 0 ? quavlo::kMacroExpansionCap : std::uint64_t{64} << 10;
  try {
    const quavlo::Song song = quavlo::LoadSong(bytes, cap);
    CheckGrid(song);
    CheckEscapes(song.title);
  } catch (const quavlo::SongError& e) {
    // A detail reaches the terminal through EscapeControls only.
    if (quavlo::HasTerminalControl(quavlo::EscapeControls(e.Describe()))) {
      Fail("EscapeControls lets a control through: " + e.Describe());
    }
  }
  return 0;
}
