// SPDX-License-Identifier: MIT
// Files written whole or not at all, through a temporary file beside them.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace quavlo {

// A file written through a temporary file in the same directory (a short hidden name of its
// own) and renamed over the target once complete: a failure leaves the target as it was and
// no temporary file behind, and so does SIGINT, SIGTERM or SIGHUP on POSIX. A target that is
// a link is renamed over where the link leads; a target that is a device or a pipe
// (/dev/stdout, say) gets the complete file copied into it from the temporary directory.
class AtomicFile {
 public:
  // path: in UTF-8, as the command line gives it.
  explicit AtomicFile(const std::string& path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file, for writing (and reading back, with update).
  bool Open(std::string& error, bool update = false);
  std::FILE* file() const { return file_; }
  const std::filesystem::path& tempPath() const { return temp_; }
  // Closes the temporary file and renames it over the target.
  bool Commit(std::string& error);

 private:
  std::filesystem::path path_;
  std::filesystem::path temp_;
  std::FILE* file_ = nullptr;
  bool committed_ = false;
  bool copyInto_ = false;  // the target is a device or a pipe
};

// Writes bytes to path through an AtomicFile; false with the reason on a failure.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace quavlo
