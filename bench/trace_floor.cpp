// SPDX-License-Identifier: MIT
// The floor of a trace: the least a program can do to write the same lines. It reads a trace,
// keeps each message line's five numbers, then (timed) makes the lines again with
// std::to_chars into a 64 KiB block and writes each full block to standard output. Other
// lines ("message", "end") are copied as they stand. Prints the timed part's seconds, wall and CPU,
// on stderr.
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Line {
  std::int64_t pass = 0;
  std::int64_t ms = 0;
  unsigned bytes[3] = {0, 0, 0};
  std::string other;  // a line that is not a message, as it stands
};

std::vector<Line> ReadTrace(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<Line> lines;
  std::string text;
  while (std::getline(in, text)) {
    Line line;
    std::istringstream fields(text);
    if (!(fields >> line.pass >> line.ms >> line.bytes[0] >> line.bytes[1] >> line.bytes[2])) {
      line.other = text;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

void WriteAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(STDOUT_FILENO, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trace_floor TRACE > OUT\n");
    return 2;
  }
  const std::vector<Line> lines = ReadTrace(argv[1]);
  const auto start = std::chrono::steady_clock::now();
  const std::clock_t cpuStart = std::clock();
  static char block[1 << 16];
  char* at = block;
  for (const Line& line : lines) {
    if (static_cast<std::size_t>(block + sizeof block - at) < 256 + line.other.size()) {
      WriteAll(block, static_cast<std::size_t>(at - block));
      at = block;
    }
    if (!line.other.empty()) {
      at = std::copy(line.other.begin(), line.other.end(), at);
    } else {
      char* const end = block + sizeof block;
      at = std::to_chars(at, end - 1, line.pass).ptr;
      at[0] = ' ';
      at = std::to_chars(at + 1, end - 1, line.ms).ptr;
      for (const unsigned b : line.bytes) {
        at[0] = ' ';
        at = std::to_chars(at + 1, end - 1, b).ptr;
      }
    }
    *at = '\n';
    ++at;
  }
  WriteAll(block, static_cast<std::size_t>(at - block));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  std::fprintf(stderr, "%.6f %.6f\n", took.count(), cpu);
  return 0;
}
