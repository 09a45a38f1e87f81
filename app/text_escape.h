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

// The same for text that is UTF-8 already (a path, for instance).
std::string EscapeUtf8(std::string_view text);

}  // namespace quavlo
