#pragma once

#include <string>

namespace quavlo {

// Reads a song file's bytes, refusing directories, files beyond the size limit
// kMaxSongFileBytes and files that hold a NUL byte (binary). Throws SongError with a message
// that does not name the path (the caller puts it in front).
std::string ReadSongBytes(const std::string& path);

}  // namespace quavlo
