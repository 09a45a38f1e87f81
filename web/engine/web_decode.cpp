// SPDX-License-Identifier: MIT
// The page's reading of a song file, as the program reads one: the core's DecodeSongFile
// (Windows-1252, or UTF-8 after the UTF-8 mark), its notice of a "þ" saved in UTF-8, its
// error at the line and column of a character that has no Windows-1252 form, and the
// warning the program gives a file that holds a NUL byte.
//
//   qw_decode(bytes, size, shown): the block of quavlo_web.c; data on success:
//     u32 converted (1: read as UTF-8), u32 count of warnings, each i32 line, i32 column,
//     u32 message size and the message (UTF-8); then the song's Windows-1252 bytes
//   on failure the error line as the program prints it ("shown:LINE:COL: error: REASON").
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "song/file_encoding.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#define QW_EXPORT EMSCRIPTEN_KEEPALIVE
#else
#define QW_EXPORT
#endif

namespace {

unsigned char* Block(uint32_t status, const std::string& data) {
  auto* block = static_cast<unsigned char*>(std::malloc(8 + data.size()));
  if (!block) return nullptr;
  const auto size = static_cast<uint32_t>(data.size());
  std::memcpy(block, &status, 4);
  std::memcpy(block + 4, &size, 4);
  std::memcpy(block + 8, data.data(), data.size());
  return block;
}

void AppendU32(std::string& out, uint32_t value) {
  out.append(reinterpret_cast<const char*>(&value), 4);
}

}  // namespace

extern "C" QW_EXPORT unsigned char* qw_decode(const char* bytes, size_t size, const char* shown) {
  const std::string_view file(size > 0 ? bytes : "", size);
  try {
    quavlo::DecodedFile decoded = quavlo::DecodeSongFile(file, quavlo::FileEncoding::kAuto);
    std::vector<quavlo::FileNotice> notices;
    // as the program's reading of a file (platform/song_source.cpp) says it
    if (const auto nul = file.find('\0'); nul != std::string_view::npos) {
      quavlo::FileNotice n;
      quavlo::LineAndColumn(file, nul, n.line, n.column);
      n.message = "the file holds a NUL byte at offset " + std::to_string(nul) +
                  ": it looks binary (or UTF-16); its bytes are read as song text";
      notices.push_back(std::move(n));
    }
    if (decoded.warning) notices.push_back(*decoded.warning);
    std::string out;
    AppendU32(out, decoded.converted ? 1 : 0);
    AppendU32(out, static_cast<uint32_t>(notices.size()));
    for (const quavlo::FileNotice& n : notices) {
      AppendU32(out, static_cast<uint32_t>(n.line));
      AppendU32(out, static_cast<uint32_t>(n.column));
      AppendU32(out, static_cast<uint32_t>(n.message.size()));
      out += n.message;
    }
    out += decoded.Text(file);
    return Block(0, out);
  } catch (const quavlo::FileTextError& e) {
    return Block(1, std::string(shown) + ':' + std::to_string(e.line()) + ':' +
                        std::to_string(e.column()) + ": error: " + e.reason());
  } catch (...) {
    return Block(1, "out of memory");
  }
}
