// SPDX-License-Identifier: MIT
// A C++ host of the library through quavlo.hpp: renders a song in blocks to a raw file.
//
// cpp_host SONG OUT.raw [SECTION]
//
// Writes the song's frames (16-bit stereo, the machine's byte order), read 441 at a time,
// from the start or, after a seek, from the start of SECTION: the same frames as quavlo
// --render --normalize off --jobs 1 [--from SECTION]. Prints the length of play and each "!M" box
// with the frame at which it sounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <quavlo/quavlo.hpp>
#include <span>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " SONG OUT.raw [SECTION]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << argv[1] << ": cannot read the file\n";
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    const quavlo::cpp::Song song(bytes);
    const auto length = song.length_ms();
    std::cout << "\"" << song.title() << "\": "
              << (length ? std::to_string(*length) + " ms" : "does not end within an hour") << ", "
              << song.section_count() << " sections\n";
    // $QUAVLO_SOUNDFONT_MEMORY: a soundfont read into memory first, as a game would have it
    // from its own archive.
    std::optional<quavlo::cpp::Soundfont> font;
    if (const char* path = std::getenv("QUAVLO_SOUNDFONT_MEMORY")) {
      std::ifstream sf(path, std::ios::binary);
      const std::string sfBytes((std::istreambuf_iterator<char>(sf)),
                                std::istreambuf_iterator<char>());
      font = quavlo::cpp::Soundfont::FromMemory(std::as_bytes(std::span(sfBytes)));
    }
    // One synth thread: the same frames every time (threads sum the voices in their order).
    quavlo::cpp::RenderSettings settings;
    settings.cores(1);
    if (font) settings.soundfont(*font);
    quavlo::cpp::Renderer renderer(song, settings);
    if (argc > 3) renderer.seek_section(std::atoi(argv[3]));
    std::ofstream out(argv[2], std::ios::binary);
    std::vector<std::int16_t> block(2 * 441);
    for (;;) {
      const std::int64_t at = renderer.position();
      const std::size_t n = renderer.read(std::span<std::int16_t>(block));
      const auto events = renderer.events();
      for (std::size_t i = 0; i < events.size(); ++i) {
        const quavlo::cpp::TimedEvent t = events[i];
        if (t.event.kind == QUAVLO_EVENT_TEXT) {
          std::cout << "frame " << at + t.frame << ": "
                    << std::string(t.event.text, t.event.text_size) << "\n";
        }
      }
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(n * 2 * sizeof(std::int16_t)));
      if (n < block.size() / 2) break;
    }
    if (!out) {
      std::cerr << argv[2] << ": cannot write the file\n";
      return 1;
    }
    std::cout << renderer.position() << " frames at " << renderer.sample_rate() << " Hz\n";
  } catch (const quavlo::cpp::Error& e) {
    std::cerr << argv[1] << ":" << e.line() << ":" << e.column() << ": error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
