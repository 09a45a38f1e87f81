#include "app/song_source.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "song/song_error.h"
#include "song/song_file.h"

namespace quavlo {

std::string ReadSongBytes(const std::string& path) {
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
  // Song text never holds a NUL byte; a file that does is binary (or UTF-16 text), and
  // playing its bytes as commands would only make noise.
  if (const auto nul = bytes.find('\0'); nul != std::string::npos) {
    throw SongError("the file holds a NUL byte at offset " + std::to_string(nul) +
                    ": it is binary (or UTF-16), not a song");
  }
  return bytes;
}

}  // namespace quavlo
