#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "play/offline.h"

namespace quavlo {

struct RenderSettings {
  std::string soundfont;     // empty: $QUAVLO_SOUNDFONT, else Debian's soundfonts
  int sampleRate = 44100;    // output frames a second
  double tailSeconds = 2.0;  // the release after the end of play
};

// Told how far a render has come, at most once for every per cent.
class RenderProgress {
 public:
  virtual ~RenderProgress() = default;
  virtual void At(std::int64_t doneFrames, std::int64_t totalFrames) = 0;
};

// The soundfont to use: option when it is not empty, else $QUAVLO_SOUNDFONT, else the first
// of Debian's General MIDI soundfonts that is installed; empty when there is none.
std::string FindSoundfont(const std::string& option);

// The built-in synth of the offline render with the soundfont of its settings.
class OfflineRender {
 public:
  explicit OfflineRender(const RenderSettings& settings);
  ~OfflineRender();
  OfflineRender(const OfflineRender&) = delete;
  OfflineRender& operator=(const OfflineRender&) = delete;

  // "" once the soundfont is loaded, else what went wrong, in one line.
  const std::string& error() const { return error_; }
  // The output frames of the recording and the tail.
  std::int64_t Frames(const Recording& rec) const;
  // Renders the recording into file as 16-bit stereo frames from offset base on. The float
  // pass before them takes twice their room in the file. False when the file fails (errno
  // says why).
  bool ToFile(const Recording& rec, std::FILE* file, long base,
              RenderProgress* progress = nullptr) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  RenderSettings settings_;
  std::string error_;
};

// Renders the recording on the built-in synth into a 16-bit stereo WAV file at output
// (written whole through a temporary file, or not at all). Returns the empty string on
// success, else what went wrong, in one line.
std::string RenderWavFile(const Recording& rec, const RenderSettings& settings,
                          const std::string& output, RenderProgress* progress = nullptr);

// The same samples in memory: 16-bit stereo frames, interleaved, at settings.sampleRate.
// Returns the empty string on success, else what went wrong (samples then empty).
std::string RenderPcm(const Recording& rec, const RenderSettings& settings,
                      std::vector<std::int16_t>& samples, RenderProgress* progress = nullptr);

}  // namespace quavlo
