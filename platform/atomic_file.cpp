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
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A short name of its own, not one made from the target's: a target name of the longest
    // length a directory allows has its temporary file too.
    char name[32];
    std::snprintf(name, sizeof name, ".quavlo-%08x.tmp", static_cast<unsigned>(random()));
    const fs::path temp = path_.parent_path() / name;
    std::error_code ec;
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

bool AtomicFile::Commit(std::string& error) {
  const bool written = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  const int saved = errno;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!written || !closed) {
    error = std::strerror(written ? errno : saved);
    return false;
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
