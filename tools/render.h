// SPDX-License-Identifier: MIT
// The offline render on the built-in synth.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "play/offline.h"

namespace quavlo {

// How the synth renders: normal, or draft for a quick preview (linear interpolation, no
// chorus and no reverb, the synth at 40 % of the output rate or a little above: sound up to
// some 8 kHz at 44.1 kHz).
enum class RenderQuality { kNormal, kDraft };

// A soundfont's bytes held in memory, shared by the renders that use it.
struct SoundfontBytes {
  std::string bytes;
};

// Whether bytes start as a SoundFont 2 file does (a RIFF "sfbk" form).
inline bool LooksLikeSoundfont(std::string_view bytes) {
  return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "sfbk";
}

struct RenderSettings {
  std::string soundfont;     // empty: $QUAVLO_SOUNDFONT, else Debian's soundfonts
  int sampleRate = 44100;    // output frames a second
  double tailSeconds = 2.0;  // the release after the end of play
  bool normalize = true;     // the peak to -1 dBFS; false: the synth's own level
  double gainDb = 0;         // added to the level afterwards
  int jobs = 0;              // the synth's threads, 1 to 256; 0: the machine's cores, at most 4
  RenderQuality quality = RenderQuality::kNormal;
  int polyphony = 0;  // the synth's voices at once, 1 to 65535; 0: sized for the song
  // Not null: the soundfont in memory, over soundfont. Synths that load the same one share its
  // samples (FluidSynth's sample cache keeps one copy while any of them holds it).
  std::shared_ptr<const SoundfontBytes> soundfontBytes{};
  // How a program names a soundfont, for the message when none is found ("" : a library's
  // caller names one in these settings).
  std::string soundfontOption{};
};

// The synth's voices for a song whose notes sound at most peakNotes at once: each note may take
// several voices (the layers of its instrument, a stereo sample's two) and keeps them through
// its release, after its note-off; never below FluidSynth's default of 256, so that a song
// within it renders as it always has, and bounded.
inline constexpr int kDefaultPolyphony = 256;
inline constexpr int kVoicesPerNote = 32;
inline constexpr int kMaxPolyphony = 4096;
int SongPolyphony(int peakNotes);

// The synth's threads for a jobs setting (see RenderSettings).
int RenderJobs(int jobs);

// The rate the synth runs at, num / den frames a second.
struct SynthRate {
  std::int64_t num = 64000;
  std::int64_t den = 1;
  bool operator==(const SynthRate&) const = default;
};

// The greatest common divisor of the times in ms of the messages that the synth plays and of
// the end of play; 0 when all of them are at 0 ms.
std::int64_t EventTimeDivisor(const Recording& rec);

// The synth's rate for a recording whose events fall on multiples of divisor ms: FluidSynth
// starts an event only at a 64-frame block, so the rate is 64000 * k / divisor with k the
// smallest whole number that takes it to leastRate (0: outputRate) or above, where the
// resampler can go from it to outputRate. A rate above maxRate, or above 64 kHz where 64 kHz
// would do, gives 64 kHz (every millisecond a block). Divisor 0: the output rate itself.
SynthRate ChooseSynthRate(std::int64_t divisor, int outputRate, double maxRate, int leastRate = 0);

// Told how far a render has come, at most once for every per cent.
class RenderProgress {
 public:
  virtual ~RenderProgress() = default;
  virtual void At(std::int64_t doneFrames, std::int64_t totalFrames) = 0;
};

// The soundfont to use: option when it is not empty, else $QUAVLO_SOUNDFONT, else the first
// of Debian's General MIDI soundfonts that is installed; empty when there is none.
std::string FindSoundfont(const std::string& option);

// Takes the finished frames of a render in order: interleaved stereo float samples at their
// level, within full scale (-1 to 1).
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // False when the samples cannot be taken; error() then says why, in one line.
  virtual bool Take(const float* samples, std::size_t count) = 0;
  virtual std::string error() const = 0;
};

// What a render did to the level, and how close it came to the synth's voices.
struct RenderedLevel {
  std::int64_t samples = 0;    // samples in all, both channels
  std::int64_t clipped = 0;    // samples beyond full scale, clipped to it
  int polyphony = 0;           // the synth's voices
  std::int64_t fullNotes = 0;  // note-ons after which every voice was in use: one was taken
                               // from a sounding note, or the last free one
};

// A sample at 16 bits, as the render's 16-bit output has it: rounded half away from zero, as
// std::lround does (the sum is exact in a double), without its call.
inline std::int16_t Pcm16(float sample) {
  const double v = sample * 32767.0f;
  return static_cast<std::int16_t>(v + (v < 0 ? -0.5 : 0.5));
}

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
  // Renders the recording, sets the level of the settings and hands every frame to sink. The
  // float pass goes through scratch first (an empty file open for update: 8 bytes a frame).
  // Returns the empty string on success, else what went wrong, in one line.
  std::string Render(const Recording& rec, std::FILE* scratch, FrameSink& sink,
                     RenderedLevel& level, RenderProgress* progress = nullptr) const;

 private:
  friend class RenderStream;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  RenderSettings settings_;
  std::string error_;
};

// A render read in pieces, as a host's audio callback asks for it: the frames of
// OfflineRender::Render without normalising (the synth's level and the gain of the settings,
// clipped to full scale), any number at a time. The synth and the resampler run in the same
// steps however the frames are read, so the frames are the same; a read allocates nothing
// once the stream has started.
class RenderStream {
 public:
  // The synth of the settings with the soundfont loaded (error() says when it is not), for
  // the recording.
  RenderStream(const RenderSettings& settings, Recording rec);
  ~RenderStream();
  RenderStream(const RenderStream&) = delete;
  RenderStream& operator=(const RenderStream&) = delete;

  // "" once the soundfont is loaded, else what went wrong, in one line.
  const std::string& error() const;
  const Recording& recording() const;
  // The output frames in all (play and tail), and those read so far.
  std::int64_t frames() const;
  std::int64_t position() const;
  // Writes the next frames, at most count of them, interleaved, into out and returns how
  // many: fewer only at the end, 0 after it.
  std::size_t ReadFloat(float* out, std::size_t count);
  std::size_t ReadPcm16(std::int16_t* out, std::size_t count);
  // Starts again on another recording of the same song (a seek): the synth is reset as if
  // new, and the frames are those of a stream made on rec.
  void Restart(Recording rec);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The same samples in memory: 16-bit stereo frames, interleaved, at settings.sampleRate.
// Returns the empty string on success, else what went wrong (samples then empty).
std::string RenderPcm(const Recording& rec, const RenderSettings& settings,
                      std::vector<std::int16_t>& samples, RenderProgress* progress = nullptr);

}  // namespace quavlo
