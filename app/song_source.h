#pragma once

#include <string>

namespace quavlo {

// Reads a song file's bytes, refusing directories and files beyond the size limit. Throws
// SongError with a message that does not name the path (the caller puts it in front).
std::string ReadSongBytes(const std::string& path);

}  // namespace quavlo
