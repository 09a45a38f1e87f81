// SPDX-License-Identifier: MIT
// The command line of a Windows program, split into arguments as the player reads it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quavlo {

// The command line of a Windows program is one string. These read it as the player does; they
// are plain text work, so that every system can test them.

// What follows the program's name and the blanks after it. The name is read as Windows reads
// it: up to the closing quote when it starts with one, else up to the first blank.
std::wstring_view CommandTail(std::wstring_view commandLine);

// The arguments in a command tail. Empty: none (the default song). Starting with "--": options
// and their values, split at blanks outside quotes by the rules of the C runtime
// (2n backslashes before a quote give n and the quote opens or closes, 2n+1 give n and a
// literal quote). Anything else is the song path as it stands, but for one pair of quotes
// around the whole of it (trailing blanks aside), which is removed: hosts quote a path that
// holds spaces.
std::vector<std::wstring> TailArguments(std::wstring_view tail);

}  // namespace quavlo
