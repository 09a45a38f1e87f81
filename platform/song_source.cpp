#include "platform/song_source.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "play/text_escape.h"
#include "song/song_error.h"
#include "song/song_file.h"

namespace quavlo {

std::filesystem::path PathFromUtf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string ReadSongBytes(const std::string& utf8Path) {
  const std::filesystem::path path = PathFromUtf8(utf8Path);
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) throw SongError("cannot open the song file: " + ec.message());
  if (std::filesystem::is_directory(status)) {
    throw SongError("cannot open the song file: it is a directory");
  }
  const std::string tooLarge = "the file is larger than " +
                               std::to_string(kMaxSongFileBytes >> 20) +
                               " MiB, far beyond any song";
  if (std::filesystem::is_regular_file(status) &&
      std::filesystem::file_size(path, ec) > kMaxSongFileBytes && !ec) {
    throw SongError(tooLarge);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SongError(std::string("cannot open the song file: ") + std::strerror(errno));
  std::string bytes;
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.append(buf, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxSongFileBytes) throw SongError(tooLarge);  // a device or a pipe
  }
  if (in.bad()) throw SongError("cannot read the song file");
  // NUL is an ordinary character of the format, so such a file plays as written; but song
  // text rarely holds one, and a file that does is most likely binary or UTF-16 text.
  if (const auto nul = bytes.find('\0'); nul != std::string::npos) {
    std::cerr << "quavlo: warning: " << EscapeUtf8(utf8Path)
              << ": the file holds a NUL byte at offset " << nul
              << ": it looks binary (or UTF-16); its bytes are read as song text\n";
  }
  return bytes;
}

}  // namespace quavlo
