// SPDX-License-Identifier: MIT
// The command line of a Windows program, split into arguments as the player reads it.
#include "platform/command_tail.h"

namespace quavlo {

namespace {

bool Blank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

// The result views the caller's characters, so they must outlive it; a string of blanks gives an
// empty view.
std::wstring_view SkipBlanks(std::wstring_view s) {
  std::size_t i = 0;
  while (i < s.size() && Blank(s[i])) ++i;
  return s.substr(i);
}

// An argument is stored even when empty, so a bare "" counts as one. A quote left open runs to the
// end of the text, blanks included.
std::vector<std::wstring> SplitArguments(std::wstring_view s) {
  std::vector<std::wstring> args;
  std::size_t i = 0;
  for (;;) {
    while (i < s.size() && Blank(s[i])) ++i;
    if (i == s.size()) return args;
    std::wstring arg;
    bool quoted = false;
    while (i < s.size() && (quoted || !Blank(s[i]))) {
      std::size_t backslashes = 0;
      while (i < s.size() && s[i] == L'\\') ++backslashes, ++i;
      if (i < s.size() && s[i] == L'"') {
        // Three backslashes and a quote give one backslash (3 / 2) and, 3 being odd, a literal
        // quote.
        arg.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
          arg += L'"';
        } else if (quoted && i + 1 < s.size() && s[i + 1] == L'"') {
          arg += L'"';  // "" inside quotes: a literal quote, and the quotes go on
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, L'\\');
        if (i < s.size() && (quoted || !Blank(s[i]))) arg += s[i++];
      }
    }
    args.push_back(std::move(arg));
  }
}

}  // namespace

std::wstring_view CommandTail(std::wstring_view commandLine) {
  std::size_t i = 0;
  if (!commandLine.empty() && commandLine[0] == L'"') {
    i = commandLine.find(L'"', 1);
    // Without a closing quote the whole line is the name and the tail is empty.
    i = i == std::wstring_view::npos ? commandLine.size() : i + 1;
  } else {
    while (i < commandLine.size() && !Blank(commandLine[i])) ++i;
  }
  return SkipBlanks(commandLine.substr(i));
}

std::vector<std::wstring> TailArguments(std::wstring_view tail) {
  tail = SkipBlanks(tail);
  if (tail.empty()) return {};
  if (tail.substr(0, 2) == L"--") return SplitArguments(tail);
  std::wstring_view trimmed = tail;
  while (!trimmed.empty() && Blank(trimmed.back())) trimmed.remove_suffix(1);
  // The size test keeps a lone quote from serving as both ends.
  if (trimmed.size() >= 2 && trimmed.front() == L'"' && trimmed.back() == L'"') {
    return {std::wstring(trimmed.substr(1, trimmed.size() - 2))};
  }
  // Unquoted, the path keeps its trailing blanks.
  return {std::wstring(tail)};
}

}  // namespace quavlo
