#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/trace.h"

namespace quavlo::test {

// A song file's bytes from a title and song text lines, joined with CR LF.
std::string SongBytes(std::string_view songText, std::string_view title = "Test");

// The trace of a song's bytes, as lines.
std::vector<std::string> Trace(std::string_view bytes, const TraceOptions& options = {});

// The trace of a one-section song text, without the 64 start-up lines and with the end line.
std::vector<std::string> PlayLines(std::string_view songText, const TraceOptions& options = {});

// Every mismatch between two traces, with its line number; empty when they agree.
std::string CompareTraces(const std::vector<std::string>& expected,
                          const std::vector<std::string>& actual);

std::vector<std::string> SplitLines(std::string_view text);

}  // namespace quavlo::test
