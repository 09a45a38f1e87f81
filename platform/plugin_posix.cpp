// SPDX-License-Identifier: MIT
// Plugins on POSIX systems: shared objects opened with dlopen.
#include <dlfcn.h>
#include <unistd.h>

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

}  // namespace

const void* LoadPlugin(const char* file, std::string& error) {
  const std::vector<std::filesystem::path> folders = PluginFolders();
  for (const std::filesystem::path& folder : folders) {
    const std::filesystem::path path = folder / file;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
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
