// SPDX-License-Identifier: MIT
// Song text in the trace and in messages: Windows-1252 to UTF-8, with escapes.
#pragma once

#include <string>
#include <string_view>

namespace quavlo {

// Windows-1252 bytes to UTF-8. The five bytes the code page leaves undefined map to the C1
// controls of the same number.
std::string Cp1252ToUtf8(std::string_view bytes);

// Song text for a trace line or a terminal: backslash as "\\", C0 controls, DEL and the C1
// controls as "\xHH", everything else as UTF-8. Song text can never drive a terminal.
std::string EscapeSongText(std::string_view bytes);

// The same for text that should be UTF-8 (a path, for instance): every byte that is no part
// of well-formed UTF-8 is shown as "\xHH" too, and the bidirectional embeddings, overrides
// and isolates (U+202A to U+202E, U+2066 to U+2069) as "\uHHHH".
std::string EscapeUtf8(std::string_view text);

// The last guard before a terminal, for text that may hold escapes already (an error's
// detail): controls and bytes that are no UTF-8 as "\xHH", the bidirectional controls as
// "\uHHHH"; a backslash stays as it is.
std::string EscapeControls(std::string_view text);

}  // namespace quavlo
