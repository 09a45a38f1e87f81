// SPDX-License-Identifier: MIT
// Files that the ending signals remove before the program ends.
#pragma once

#include <filesystem>

namespace quavlo {

// A file that SIGINT, SIGTERM and SIGHUP remove before they end the program as they would
// have (a temporary file half written, say). Only signals whose action is still the default
// one are taken: live play's own handlers, and signals ignored from the start, stay as they
// are. The path must live until it is forgotten. On Windows nothing is removed: a console's
// Ctrl-C ends the program as before.
void RemoveOnSignal(const std::filesystem::path& path);
void ForgetOnSignal(const std::filesystem::path& path);

}  // namespace quavlo
