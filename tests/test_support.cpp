#include "tests/test_support.h"

#include <sstream>

namespace quavlo::test {

std::string SongBytes(std::string_view songText, std::string_view title) {
  std::string out(title);
  out += "\r\n";
  out += songText;
  out += "\r\n";
  return out;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::vector<std::string> Trace(std::string_view bytes, const TraceOptions& options) {
  std::ostringstream out;
  TraceSong(bytes, out, options);
  return SplitLines(out.str());
}

std::vector<std::string> PlayLines(std::string_view songText, const TraceOptions& options) {
  std::vector<std::string> lines = Trace(SongBytes(songText), options);
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.rfind("0 0 ", 0) == 0 && l.find(" end ") == std::string::npos) continue;
    out.push_back(l);
  }
  return out;
}

std::string CompareTraces(const std::vector<std::string>& expected,
                          const std::vector<std::string>& actual) {
  std::ostringstream diff;
  const std::size_t n = std::max(expected.size(), actual.size());
  int shown = 0;
  for (std::size_t i = 0; i < n && shown < 20; ++i) {
    const std::string e = i < expected.size() ? expected[i] : "(nothing)";
    const std::string a = i < actual.size() ? actual[i] : "(nothing)";
    if (e != a) {
      diff << "line " << i + 1 << ": expected \"" << e << "\", got \"" << a << "\"\n";
      ++shown;
    }
  }
  if (expected.size() != actual.size()) {
    diff << "expected " << expected.size() << " lines, got " << actual.size() << "\n";
  }
  return diff.str();
}

}  // namespace quavlo::test
