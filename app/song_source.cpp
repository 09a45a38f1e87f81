#include "app/song_source.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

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
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SongError(std::string("cannot open the song file: ") + std::strerror(errno));
  std::string bytes;
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.append(buf, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxSongFileBytes) {
      throw SongError("the file is larger than " + std::to_string(kMaxSongFileBytes >> 20) +
                      " MiB, far beyond any song");
    }
  }
  if (in.bad()) throw SongError("cannot read the song file");
  return bytes;
}

}  // namespace quavlo
