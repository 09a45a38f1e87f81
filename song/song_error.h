// SPDX-License-Identifier: MIT
// Errors of a song, with the place they name.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace quavlo {

// Where in the song something happened. -1 marks a coordinate that does not apply.
struct Place {
  int section = -1;
  int voice = -1;
  int offset = -1;
};

// A failure of loading or playing a song: what went wrong and where. The core never prints;
// the program decides how to report it.
class SongError : public std::runtime_error {
 public:
  // cause: what made the failure, where that helps (the octave and transpositions of a note
  // out of range); it is no part of the description, which traces and logs keep as it is.
  explicit SongError(const std::string& reason, Place place = {}, std::string cause = {});

  const std::string& reason() const { return reason_; }
  const std::string& cause() const { return cause_; }
  const Place& place() const { return place_; }
  bool HasPlace() const { return place_.section >= 0; }

  // "section 2, voice 5, offset 37: note number 260 is outside 0..255"
  std::string Describe() const;

 private:
  std::string reason_;
  Place place_;
  std::string cause_;
};

// What any exception says in an error line: a SongError's description, "out of memory" for
// a failed allocation, else the exception's own text.
std::string DescribeFailure(const std::exception& e);

}  // namespace quavlo
