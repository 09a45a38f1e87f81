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

AtomicFile::AtomicFile(const std::string& path) : path_(PathFromUtf8(path)) {}

AtomicFile::~AtomicFile() {
  if (file_) std::fclose(file_);
  if (!committed_ && !temp_.empty()) {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
    ForgetOnSignal(temp_);
  }
}

bool AtomicFile::Open(std::string& error, bool update) {
  namespace fs = std::filesystem;
  std::error_code ec;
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
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A short name of its own, not one made from the target's: a target name of the longest
    // length a directory allows has its temporary file too.
    char name[32];
    std::snprintf(name, sizeof name, ".quavlo-%08x.tmp", static_cast<unsigned>(random()));
    const fs::path temp = folder / name;
    if (fs::exists(temp, ec)) continue;
    // Named for removal before it exists: a signal leaves no half-written file at any moment.
    temp_ = temp;
    RemoveOnSignal(temp_);
    file_ = OpenFile(temp_, update ? "w+b" : "wb");
    if (!file_) {
      error = std::strerror(errno);
      ForgetOnSignal(temp_);
      temp_.clear();
      return false;
    }
    return true;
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
