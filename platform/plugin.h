// SPDX-License-Identifier: MIT
// Plugins: the parts of the program that bring a large library of their own, loaded on use.
#pragma once

#include <string>

namespace quavlo {

// The parts of the program that bring a large library of their own (the built-in synth, the
// MIDI ports, the windows) can be built as plugins: shared objects that the program loads
// only in the modes that use them, so that the trace and the song tools start without those
// libraries. A plugin exports one C function, kPluginEntry, which returns its table of
// functions (a struct with the plugin's file name as kFile) when asked for kPluginVersion,
// else null. A plugin resolves the platform functions that hold the program's state (the
// pending signal, the files to remove on a signal) against the program itself.
inline constexpr const char* kPluginEntry = "quavlo_plugin_table";
inline constexpr int kPluginVersion = 1;
using PluginEntry = const void* (*)(int version);

// Loads the plugin named file from beside the program, else from the installed plugin folder
// (its place relative to the program, then the one configured at build time). Returns its
// table, or null with the reason in error, one line that names the file.
const void* LoadPlugin(const char* file, std::string& error);

template <class Table>
const Table* LoadPluginTable(std::string& error) {
  return static_cast<const Table*>(LoadPlugin(Table::kFile, error));
}

}  // namespace quavlo

// The entry of a plugin: defined once in each plugin, over its table.
#define QUAVLO_PLUGIN_TABLE(table)                                                                 \
  extern "C" __attribute__((visibility("default"))) const void* quavlo_plugin_table(int version) { \
    return version == ::quavlo::kPluginVersion ? static_cast<const void*>(&(table)) : nullptr;     \
  }
