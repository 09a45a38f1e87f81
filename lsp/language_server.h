// SPDX-License-Identifier: MIT
// The language server: JSON-RPC on a pair of streams, for editors (quavlo --lsp).
#pragma once

#include <cstdio>

namespace quavlo::lsp {

// Serves the protocol on in and out until "exit" or the end of in, with the song check in
// a worker thread; says what went wrong with the stream on log. Returns the exit status: 0
// after "shutdown" and "exit", 1 for an "exit" without "shutdown" or the end of in.
int RunLanguageServer(std::FILE* in, std::FILE* out, std::FILE* log);

}  // namespace quavlo::lsp
