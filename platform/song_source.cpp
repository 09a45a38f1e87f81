// SPDX-License-Identifier: MIT
// Reading a song file or standard input into memory, with a clear error on failure.
#include "platform/song_source.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/platform.h"
#include "play/text_escape.h"
#include "song/file_encoding.h"
#include "song/song_error.h"
#include "song/song_file.h"

namespace quavlo {

namespace {
std::string TooLarge() {
  return "the file is larger than " + std::to_string(kMaxSongFileBytes >> 20) +
         " MiB, far beyond any song";
}
}  // namespace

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
  if (std::filesystem::is_regular_file(status) &&
      std::filesystem::file_size(path, ec) > kMaxSongFileBytes && !ec) {
    throw SongError(TooLarge());
  }
  const FilePtr file(OpenFile(path, "rb"));
  if (!file) throw SongError(std::string("cannot open the song file: ") + std::strerror(errno));
  return ReadSongBytes(file.get(), utf8Path);
}

std::string ReadSongBytes(std::FILE* file, const std::string& utf8Path) {
  std::string bytes;
  char buf[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, file);
    bytes.append(buf, n);
    if (bytes.size() > kMaxSongFileBytes) throw SongError(TooLarge());  // a device or a pipe
    if (n < sizeof buf) break;
  }
  if (std::ferror(file)) throw SongError("cannot read the song file");
  // NUL is an ordinary character of the format, so such a file plays as written; but song
  // text rarely holds one, and a file that does is most likely binary or UTF-16 text.
  if (const auto nul = bytes.find('\0'); nul != std::string::npos) {
    int line = 0;
    int column = 0;
    LineAndColumn(bytes, nul, line, column);
    std::cerr << EscapeUtf8(utf8Path) << ':' << line << ':' << column
              << ": warning: the file holds a NUL byte at offset " << nul
              << ": it looks binary (or UTF-16); its bytes are read as song text\n";
  }
  return bytes;
}

std::string ReadSongBytesFromStdin(const std::string& shown) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);  // CR LF stays as it is
#endif
  return ReadSongBytes(stdin, shown);
}

}  // namespace quavlo
