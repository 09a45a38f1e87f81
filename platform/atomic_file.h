// SPDX-License-Identifier: MIT
// Files written whole or not at all, through a temporary file beside them.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace quavlo {

// Whether a file written may go over what holds its name. kNever: the name must be new, held
// by no directory entry at all (a symbolic link included, one that leads nowhere too).
enum class Overwrite { kAllowed, kNever };

// A file written through a temporary file in the same directory (a short hidden name of its
// own, created where no entry holds it, never through a link) and renamed over the target
// once complete: a failure leaves the target as it was and no temporary file behind, and so
// does SIGINT, SIGTERM or SIGHUP on POSIX. A target that is a link is renamed over where the
// link leads; a target that is a device or a pipe (/dev/stdout, say) gets the complete file
// copied into it from the temporary directory. A regular file written over keeps its
// permissions and, where the system allows, its owner and group.
//
// With Overwrite::kNever the name is taken at once by an empty file of its own (Open fails
// when anything holds it, and taken() tells so) and the complete file is renamed over that
// one; a failure removes it again.
class AtomicFile {
 public:
  // path: in UTF-8, as the command line gives it.
  explicit AtomicFile(const std::string& path, Overwrite overwrite = Overwrite::kAllowed);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file, for writing (and reading back, with update).
  bool Open(std::string& error, bool update = false);
  // Open failed because something holds a name that had to be new.
  bool taken() const { return taken_; }
  std::FILE* file() const { return file_; }
  const std::filesystem::path& tempPath() const { return temp_; }
  // Closes the temporary file and renames it over the target.
  bool Commit(std::string& error);

 private:
  std::filesystem::path path_;
  std::filesystem::path temp_;
  std::FILE* file_ = nullptr;
  bool newName_;
  bool held_ = false;  // the empty file that holds a new name is ours
  bool taken_ = false;
  bool committed_ = false;
  bool copyInto_ = false;  // the target is a device or a pipe
};

// Writes bytes to path through an AtomicFile; false with the reason on a failure.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace quavlo
