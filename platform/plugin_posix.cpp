// SPDX-License-Identifier: MIT
// Plugins on POSIX systems: shared objects opened with dlopen.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/plugin.h"
#include "play/text_escape.h"

namespace quavlo {

namespace {

// The folders to look in, in order: the program's own, then the plugin folder of an install,
// by its place relative to the program (an install under another prefix) and as configured.
std::vector<std::filesystem::path> PluginFolders() {
  namespace fs = std::filesystem;
  std::vector<fs::path> folders;
  auto add = [&folders](const fs::path& folder) {
    const fs::path normal = folder.lexically_normal();
    for (const fs::path& seen : folders) {
      if (seen == normal) return;
    }
    folders.push_back(normal);
  };
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof exe) {
    const fs::path dir = fs::path(std::string(exe, static_cast<std::size_t>(n))).parent_path();
    add(dir);
    add(dir / QUAVLO_PLUGIN_RELATIVE_DIR);
  }
  add(QUAVLO_PLUGIN_DIR);
  return folders;
}

// Reads size bytes at offset; false when the file holds fewer.
bool ReadAt(int fd, void* into, std::size_t size, std::uint64_t offset) {
  auto* at = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t n = pread(fd, at, size, static_cast<off_t>(offset));
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Why the file cannot be a whole shared object of this machine's kind ("" when it can be).
// dlopen maps each segment of the file as its program headers give it, and a segment that
// reaches past the end of a cut file faults (SIGBUS) when it is touched, inside dlopen: the
// headers are checked against the file's size first, so that a damaged plugin is refused.
std::string DamagedObject(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::strerror(errno);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  ElfW(Ehdr) header{};
  if (!ReadAt(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    return "not a shared object (no ELF header)";
  }
  if (header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
      header.e_phentsize != sizeof(ElfW(Phdr))) {
    return "a shared object of another kind of machine";
  }
  const std::uint64_t tableEnd =
      std::uint64_t{header.e_phoff} + std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
  if (header.e_phoff > size || tableEnd > size) {
    return "the file is cut short (" + std::to_string(size) +
           " bytes; its program headers end at byte " + std::to_string(tableEnd) + ")";
  }
  for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment{};
    if (!ReadAt(fd, &segment, sizeof segment, header.e_phoff + i * sizeof segment)) {
      return "the file is cut short";
    }
    const std::uint64_t offset = segment.p_offset;
    const std::uint64_t length = segment.p_filesz;
    if (offset > size || length > size - offset) {
      return "the file is cut short (" + std::to_string(size) + " bytes; segment " +
             std::to_string(i) + " ends at byte " + std::to_string(offset + length) + ")";
    }
  }
  return {};
}

}  // namespace

const void* LoadPlugin(const char* file, std::string& error) {
  const std::vector<std::filesystem::path> folders = PluginFolders();
  for (const std::filesystem::path& folder : folders) {
    const std::filesystem::path path = folder / file;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    if (const std::string damaged = DamagedObject(path); !damaged.empty()) {
      error = "cannot load " + EscapeUtf8(path.string()) + ": " + EscapeControls(damaged);
      return nullptr;
    }
    // Never closed: what it made (an output, the windows) lives until the program ends.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      error = "cannot load " + EscapeUtf8(path.string()) + ": " +
              EscapeControls(why ? why : "unknown failure");
      return nullptr;
    }
    PluginEntry entry = nullptr;
    void* symbol = dlsym(handle, kPluginEntry);
    static_assert(sizeof entry == sizeof symbol);
    std::memcpy(&entry, &symbol, sizeof entry);
    const void* table = entry ? entry(kPluginVersion) : nullptr;
    if (table == nullptr) {
      error = EscapeUtf8(path.string()) + " is not a plugin of this quavlo";
      return nullptr;
    }
    return table;
  }
  std::string looked;
  for (const std::filesystem::path& folder : folders) {
    looked += (looked.empty() ? "" : ", ") + EscapeUtf8(folder.string());
  }
  error = std::string("cannot find ") + file + " (looked in " + looked + ")";
  return nullptr;
}

}  // namespace quavlo
