// SPDX-License-Identifier: MIT
// Where a song comes from: a file path in UTF-8 or standard input.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace quavlo {

// A path given in UTF-8, as the program's arguments are on every system (on POSIX the bytes
// pass unchanged).
std::filesystem::path PathFromUtf8(const std::string& utf8);

// Reads a song file's bytes, refusing directories and files beyond the size limit
// kMaxSongFileBytes; a file that holds a NUL byte (binary, or UTF-16 text) gets a warning on
// stderr. Throws SongError with a message that does not name the path (the caller puts it in
// front).
std::string ReadSongBytes(const std::string& path);

// The same from a file already open (live play opens it before it takes the instance lock);
// path names it in the warning.
std::string ReadSongBytes(std::FILE* file, const std::string& path);

// The same from standard input, in binary, up to its end; shown names it in the warning.
std::string ReadSongBytesFromStdin(const std::string& shown);

}  // namespace quavlo
