// SPDX-License-Identifier: MIT
// The MIDI-file reader and the import on any bytes: MidiFileError and ImportError are the only
// ways to refuse them, and every song the import writes loads and plays without failure.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "play/offline.h"
#include "song/song_error.h"
#include "song/song_file.h"
#include "tools/import_midi.h"
#include "tools/midi_file.h"

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& song) {
  std::fprintf(stderr, "import contract broken: %s\n%s\n", what.c_str(), song.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  quavlo::ImportResult imported;
  try {
    const quavlo::MidiFile file = quavlo::ReadMidiFile(bytes);
    if (file.notes.size() + file.others.size() > size) Fail("more events than bytes", {});
    imported = quavlo::ImportMidi(file, "Fuzz", {});
  } catch (const quavlo::MidiFileError& e) {
    if (e.offset() > size) Fail("an offset past the end of the file", e.what());
    return 0;
  } catch (const quavlo::ImportError&) {
    return 0;
  }
  try {
    const quavlo::Song song = quavlo::LoadSong(imported.song);
    quavlo::PlayOptions options;
    options.tickLimit = 20'000;
    const quavlo::Recording rec = quavlo::RecordSong(song, options);
    if (rec.end.kind == quavlo::EndKind::kFailure)
      Fail("play fails: " + rec.end.detail, imported.song);
  } catch (const quavlo::SongError& e) {
    Fail(std::string("the song does not load: ") + e.what(), imported.song);
  }
  return 0;
}
