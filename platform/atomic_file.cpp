// SPDX-License-Identifier: MIT
// Files written whole or not at all.
#include "platform/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/platform.h"
#include "platform/signal_cleanup.h"
#include "platform/song_source.h"

namespace quavlo {

AtomicFile::AtomicFile(const std::string& path, Overwrite overwrite)
    : path_(PathFromUtf8(path)), newName_(overwrite == Overwrite::kNever) {}

AtomicFile::~AtomicFile() {
  if (file_) std::fclose(file_);
  std::error_code ec;
  if (!committed_ && !temp_.empty()) {
    std::filesystem::remove(temp_, ec);
    ForgetOnSignal(temp_);
  }
  if (!committed_ && held_) {
    std::filesystem::remove(path_, ec);
    ForgetOnSignal(path_);
  }
}

bool AtomicFile::Open(std::string& error, bool update) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (newName_) {
    // The name is held before anything is written: no entry that appears meanwhile, and no
    // link, is ever written through.
    const FilePtr holder(CreateNewFile(path_, false));
    if (!holder) {
      taken_ = errno == EEXIST;
      error = std::strerror(errno);
      return false;
    }
    held_ = true;
    RemoveOnSignal(path_);
  } else {
    // The rename goes over the file a link names, not over the link: a link to a file (or
    // /dev/stdout, a link to the program's output) stays a link.
    const fs::file_status target = fs::status(path_, ec);
    copyInto_ = fs::exists(target) && !fs::is_regular_file(target) && !fs::is_directory(target);
    // Where the links lead, the last one too when its file does not exist yet (a loop of
    // links stops after as many as the system follows).
    for (int hops = 0; !copyInto_ && hops < 40 && fs::is_symlink(fs::symlink_status(path_, ec));
         ++hops) {
      const fs::path next = fs::read_symlink(path_, ec);
      if (ec) break;
      path_ = next.is_absolute() ? next : path_.parent_path() / next;
    }
  }
  // A device, a pipe or a socket cannot be renamed over: the file is made in the temporary
  // directory and copied into it once complete.
  fs::path folder = path_.parent_path();
  if (copyInto_) {
    folder = fs::temp_directory_path(ec);
    if (ec) {
      error = ec.message();
      return false;
    }
  }
  // The file renamed over keeps its permissions and owner.
  const fs::path* like = (newName_ || copyInto_) ? nullptr : &path_;
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A short name of its own, not one made from the target's: a target name of the longest
    // length a directory allows has its temporary file too.
    char name[32];
    std::snprintf(name, sizeof name, ".quavlo-%08x.tmp", static_cast<unsigned>(random()));
    // Named for removal once it is ours: a signal leaves no half-written file at any moment.
    temp_ = folder / name;
    file_ = CreateNewFile(temp_, update, like);
    if (file_) {
      RemoveOnSignal(temp_);
      return true;
    }
    const int why = errno;
    temp_.clear();
    if (why == EEXIST) continue;  // another file's name, or a link planted there
    error = std::strerror(why);
    return false;
  }
  error = "no free name for a temporary file";
  return false;
}

namespace {

// Copies the file at from into the file at to, which is opened for writing (a device or a
// pipe). False with errno set when either fails.
bool CopyInto(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::FILE* in = OpenFile(from, "rb");
  if (!in) return false;
  std::FILE* out = OpenFile(to, "wb");
  bool ok = out != nullptr;
  char block[1 << 16];
  while (ok) {
    const std::size_t n = std::fread(block, 1, sizeof block, in);
    if (n == 0) {
      ok = std::ferror(in) == 0;
      break;
    }
    ok = std::fwrite(block, 1, n, out) == n;
  }
  const int saved = errno;
  if (out && std::fclose(out) != 0) ok = false;
  std::fclose(in);
  if (!ok && errno == 0) errno = saved;
  return ok;
}

}  // namespace

bool AtomicFile::Commit(std::string& error) {
  const bool written = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  const int saved = errno;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!written || !closed) {
    error = std::strerror(written ? errno : saved);
    return false;
  }
  if (copyInto_) {
    errno = 0;
    if (!CopyInto(temp_, path_)) {
      error = std::strerror(errno != 0 ? errno : EIO);
      return false;
    }
    return true;  // the destructor removes the temporary file
  }
  std::error_code ec;
  std::filesystem::rename(temp_, path_, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  committed_ = true;
  ForgetOnSignal(temp_);
  if (held_) ForgetOnSignal(path_);
  return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string& error) {
  AtomicFile out(path);
  if (!out.Open(error)) return false;
  if (std::fwrite(bytes.data(), 1, bytes.size(), out.file()) != bytes.size()) {
    error = std::strerror(errno);
    return false;
  }
  return out.Commit(error);
}

}  // namespace quavlo
