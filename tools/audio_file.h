// SPDX-License-Identifier: MIT
// The render's audio files: the formats and their writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/render.h"

namespace quavlo {

enum class AudioFormat { kWav, kFlac, kOgg, kOpus };

struct AudioFileSettings {
  AudioFormat format = AudioFormat::kWav;
  int bits = 16;  // WAV: 16, 24 or 32 (float); FLAC: 16 or 24; the others encode floats
};

// The formats by the name of --format: "wav", "flac", "ogg", "opus".
std::optional<AudioFormat> AudioFormatNamed(std::string_view name);
// The format a file name's extension names, in any case (.wav .flac .ogg .oga .opus).
std::optional<AudioFormat> AudioFormatOfPath(std::string_view path);
// "WAV", "FLAC", "Ogg Vorbis", "Opus".
const char* AudioFormatTitle(AudioFormat format);
// Opus takes only a few sample rates; the others take any.
bool AudioFormatTakesRate(AudioFormat format, int rate);
constexpr int kOpusDefaultRate = 48000;

// The empty string when this build can write the format at bits and rate, else why not, in
// one line.
std::string AudioFormatUnavailable(const AudioFileSettings& file, int rate);

// Writes the frames of a render into an audio file through libsndfile.
class AudioFileSink : public FrameSink {
 public:
  // file: an empty file open for update; the sink seeks in it.
  AudioFileSink(std::FILE* file, const AudioFileSettings& settings, int rate);
  ~AudioFileSink() override;
  AudioFileSink(const AudioFileSink&) = delete;
  AudioFileSink& operator=(const AudioFileSink&) = delete;

  bool Take(const float* samples, std::size_t count) override;
  std::string error() const override { return error_; }
  // Completes the file (its header and the encoder's last pages); false when that fails.
  bool Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string error_;
};

// Renders the recording on the built-in synth into an audio file at output, written whole
// through a temporary file or not at all; "-" writes it to standard output once complete.
// A format this build cannot write fails before the render. Returns the empty string on
// success, else what went wrong, in one line.
std::string RenderAudioFile(const Recording& rec, const RenderSettings& settings,
                            const AudioFileSettings& file, const std::string& output,
                            RenderedLevel& level, RenderProgress* progress = nullptr);

}  // namespace quavlo
