// SPDX-License-Identifier: MIT
// Errors of a song, with the place they name.
#include "song/song_error.h"

#include <new>

namespace quavlo {

namespace {
// Puts the place in front of the reason once, while the runtime_error base is built, so that
// what() carries the whole description and the functions below only read it back.
std::string Format(const std::string& reason, const Place& place) {
  std::string out;
  // Coordinates below 0 are left out: section 1, voice 2, offset -1 give "section 1, voice 2: ".
  if (place.section >= 0) out += "section " + std::to_string(place.section);
  if (place.voice >= 0) out += ", voice " + std::to_string(place.voice);
  if (place.offset >= 0) out += ", offset " + std::to_string(place.offset);
  if (!out.empty()) out += ": ";
  return out + reason;
}
}  // namespace

SongError::SongError(const std::string& reason, Place place, std::string cause)
    : std::runtime_error(Format(reason, place)),
      reason_(reason),
      place_(place),
      cause_(std::move(cause)) {}

std::string SongError::Describe() const {
  return what();
}

std::string DescribeFailure(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "out of memory";
  return e.what();
}

}  // namespace quavlo
