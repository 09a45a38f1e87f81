// SPDX-License-Identifier: MIT
// The audio file formats of the render by name and by extension.
#include <algorithm>
#include <array>
#include <cctype>

#include "tools/audio_file.h"

namespace quavlo {

namespace {

// Answers questions about the audio formats from one constant table, searched from the top: an
// option name or a file extension gives a format, and a format gives its title. Names must match
// exactly, while extensions are lowered first. What is not in the table comes back as an empty
// optional or an empty title. The sample rate test stands apart from the table.
struct FormatRow {
  AudioFormat format;
  const char* name;  // of --format, and the first extension
  const char* title;
  const char* otherExtension;  // or null
};

constexpr std::array<FormatRow, 4> kFormats{{
    {AudioFormat::kWav, "wav", "WAV", nullptr},
    {AudioFormat::kFlac, "flac", "FLAC", nullptr},
    {AudioFormat::kOgg, "ogg", "Ogg Vorbis", "oga"},
    {AudioFormat::kOpus, "opus", "Opus", nullptr},
}};

}  // namespace

std::optional<AudioFormat> AudioFormatNamed(std::string_view name) {
  for (const FormatRow& row : kFormats) {
    if (name == row.name) return row.format;
  }
  return std::nullopt;
}

std::optional<AudioFormat> AudioFormatOfPath(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.find_last_of("/\\");
  // A dot before the last separator belongs to a directory: in "out.d/song" the dot is at 3 and
  // the slash at 5, so no format is named.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return std::nullopt;
  }
  std::string extension(path.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const FormatRow& row : kFormats) {
    if (extension == row.name || (row.otherExtension && extension == row.otherExtension)) {
      return row.format;
    }
  }
  return std::nullopt;
}

const char* AudioFormatTitle(AudioFormat format) {
  for (const FormatRow& row : kFormats) {
    if (row.format == format) return row.title;
  }
  return "";
}

bool AudioFormatTakesRate(AudioFormat format, int rate) {
  if (format != AudioFormat::kOpus) return true;
  return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

}  // namespace quavlo
