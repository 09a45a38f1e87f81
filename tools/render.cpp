// SPDX-License-Identifier: MIT
// Offline render on the built-in synth: FluidSynth with a General MIDI soundfont and no audio
// driver, into stereo frames at their level.
#include "tools/render.h"

#include <fluidsynth.h>

#if __has_include(<dlfcn.h>) && __has_include(<sys/mman.h>)
#include <dlfcn.h>
#include <sys/mman.h>
#define QUAVLO_POSIX_MEMORY 1
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "outputs/synth_messages.h"
#include "play/offline.h"
#include "play/sounding_notes.h"
#include "play/text_escape.h"
#include "song/song_error.h"
#include "tools/resampler.h"

namespace quavlo {

namespace {

// FluidSynth renders in blocks of 64 frames and starts an event with the next block. The synth
// runs at a rate where every event of the schedule falls on a block's start (see
// ChooseSynthRate), so each starts at its exact frame; the resampler then takes the sound to the
// output rate without moving it.
constexpr int kBlock = 64;
constexpr int kFallbackRate = 64000;  // a millisecond is one block
constexpr std::int64_t kChunk = 4096;
constexpr int kMaxDefaultJobs = 4;
// The synth's own gain: high enough to keep the float samples well above rounding, while the
// float output cannot clip. The level is set afterwards: the peak goes to -1 dBFS, with at
// most 18 dB of boost for a quiet song.
constexpr double kSynthGain = 0.5;
constexpr float kTargetPeak = 0.891f;
constexpr float kMaxBoost = 8.0f;

// The output frame of a time in milliseconds, rounded once from the start of play.
std::int64_t FrameAt(std::int64_t ms, int rate) {
  return (ms * rate + 500) / 1000;
}

// The synth frame of a time in milliseconds: exact for the times the rate was chosen for.
std::int64_t SynthFrameAt(std::int64_t ms, const SynthRate& rate) {
  return ms * rate.num / (rate.den * 1000);
}

// The message goes to the synth: MIDI can carry it.
std::optional<WireMessage> Playable(const RecordedMessage& m) {
  if (!FitsMidi(m.packed)) return std::nullopt;
  return ToWire(m.packed);
}

// FluidSynth does not check every allocation (a soundfont loaded where memory runs short can
// crash it), and the OpenMP runtime it loads soundfonts with ends the process when a thread
// cannot start. So the synth is made only where there is room for what it takes: about twice
// the soundfont for its samples and presets, a margin, and for each thread of the synth beyond
// the first its stack and the heap that glibc gives each thread (64 MiB of address space on a
// 64-bit system, and twice that while it is made). The soundfont is loaded on one OpenMP
// thread.
constexpr std::uintmax_t kRoomMargin = std::uintmax_t{16} << 20;
constexpr std::uintmax_t kRoomPerThread = std::uintmax_t{80} << 20;
constexpr std::uintmax_t kRoomForThreads = std::uintmax_t{64} << 20;  // a heap being made

std::uintmax_t RoomFor(int jobs, std::uintmax_t soundfontBytes) {
  const auto more = static_cast<std::uintmax_t>(jobs - 1);
  return 2 * soundfontBytes + kRoomMargin + more * kRoomPerThread +
         (more > 0 ? kRoomForThreads : 0);
}

// Whether bytes of memory can be had now: a mapping of that size (counted against the
// address-space limit and, where the system does not overcommit, against its commit limit),
// never touched and given back at once.
bool HasRoom(std::uintmax_t bytes) {
#ifdef QUAVLO_POSIX_MEMORY
  if (bytes > std::numeric_limits<std::size_t>::max() / 2) return false;
  const auto size = static_cast<std::size_t>(bytes);
  void* const block =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  munmap(block, size);
#else
  (void)bytes;
#endif
  return true;
}

// The OpenMP runtime in the process (the one FluidSynth was built with, if any) runs the
// parallel regions of this thread on one thread while this lives.
class OneOpenMpThread {
 public:
  OneOpenMpThread() {
#ifdef QUAVLO_POSIX_MEMORY
    for (const char* name : {"libgomp.so.1", "libomp.so.5", "libomp.so"}) {
      void* const library = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
      if (!library) continue;
      void* const set = dlsym(library, "omp_set_num_threads");
      void* const get = dlsym(library, "omp_get_max_threads");
      if (set && get) {
        static_assert(sizeof set_ == sizeof set && sizeof get_ == sizeof get);
        std::memcpy(&set_, &set, sizeof set_);
        std::memcpy(&get_, &get, sizeof get_);
        library_ = library;
        saved_ = get_();
        set_(1);
        return;
      }
      dlclose(library);
    }
#endif
  }
  ~OneOpenMpThread() {
#ifdef QUAVLO_POSIX_MEMORY
    if (!library_) return;
    set_(saved_);
    dlclose(library_);
#endif
  }
  OneOpenMpThread(const OneOpenMpThread&) = delete;
  OneOpenMpThread& operator=(const OneOpenMpThread&) = delete;

 private:
  void* library_ = nullptr;
  void (*set_)(int) = nullptr;
  int (*get_)() = nullptr;
  int saved_ = 1;
};

// FluidSynth reads a soundfont in memory through file callbacks: the name it is given,
// "quavlo-memory:ADDRESS:SIZE", says where the bytes are.
constexpr std::string_view kMemoryName = "quavlo-memory:";

struct MemoryFile {
  const char* data = nullptr;
  std::size_t size = 0;
  std::size_t at = 0;
};

std::string MemoryName(const SoundfontBytes& font) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%p:%zu", kMemoryName.data(),
                static_cast<const void*>(font.bytes.data()), font.bytes.size());
  return name;
}

void* OpenMemory(const char* filename) {
  const std::string_view name(filename);
  if (name.substr(0, kMemoryName.size()) != kMemoryName) return nullptr;
  void* address = nullptr;
  std::size_t size = 0;
  if (std::sscanf(filename + kMemoryName.size(), "%p:%zu", &address, &size) != 2) return nullptr;
  auto* file = new (std::nothrow) MemoryFile;
  if (!file) return nullptr;
  file->data = static_cast<const char*>(address);
  file->size = size;
  return file;
}

int ReadMemory(void* buffer, fluid_long_long_t count, void* handle) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (count < 0 || static_cast<std::size_t>(count) > file->size - file->at) return FLUID_FAILED;
  std::memcpy(buffer, file->data + file->at, static_cast<std::size_t>(count));
  file->at += static_cast<std::size_t>(count);
  return FLUID_OK;
}

int SeekMemory(void* handle, fluid_long_long_t offset, int origin) {
  auto* file = static_cast<MemoryFile*>(handle);
  fluid_long_long_t base = 0;
  if (origin == SEEK_CUR) base = static_cast<fluid_long_long_t>(file->at);
  if (origin == SEEK_END) base = static_cast<fluid_long_long_t>(file->size);
  const fluid_long_long_t to = base + offset;
  if (to < 0 || to > static_cast<fluid_long_long_t>(file->size)) return FLUID_FAILED;
  file->at = static_cast<std::size_t>(to);
  return FLUID_OK;
}

int CloseMemory(void* handle) {
  delete static_cast<MemoryFile*>(handle);
  return FLUID_OK;
}

fluid_long_long_t TellMemory(void* handle) {
  return static_cast<fluid_long_long_t>(static_cast<MemoryFile*>(handle)->at);
}

class Synth {
 public:
  // FluidSynth's log is process-wide and its owner's: the program silences it when its synth
  // plugin loads, the shared library the copy it loads itself; a render leaves it as it is.
  Synth(int jobs, RenderQuality quality) {
    settings_ = new_fluid_settings();
    if (!settings_) return;
    fluid_settings_setnum(settings_, "synth.sample-rate", kFallbackRate);
    fluid_settings_setnum(settings_, "synth.gain", kSynthGain);
    fluid_settings_setint(settings_, "synth.cpu-cores", jobs);
    // A note-off soon after its note-on is not held back (by default to 10 ms).
    fluid_settings_setint(settings_, "synth.min-note-length", 0);
    double low = 0;
    fluid_settings_getnum_range(settings_, "synth.sample-rate", &low, &maxRate_);
    if (quality == RenderQuality::kDraft) {
      fluid_settings_setint(settings_, "synth.chorus.active", 0);
      fluid_settings_setint(settings_, "synth.reverb.active", 0);
    }
    synth_ = new_fluid_synth(settings_);
    if (synth_ && quality == RenderQuality::kDraft) {
      fluid_synth_set_interp_method(synth_, -1, FLUID_INTERP_LINEAR);
    }
    // The loader of soundfonts in memory first; the synth tries the default one after it.
    if (fluid_sfloader_t* memory = synth_ ? new_fluid_defsfloader(settings_) : nullptr) {
      fluid_sfloader_set_callbacks(memory, OpenMemory, ReadMemory, SeekMemory, TellMemory,
                                   CloseMemory);
      fluid_synth_add_sfloader(synth_, memory);
    }
  }

  // Loads the soundfont; false when FluidSynth cannot.
  bool Load(const std::string& soundfont) const {
    const OneOpenMpThread one;
    return fluid_synth_sfload(synth_, soundfont.c_str(), 1) != FLUID_FAILED;
  }
  ~Synth() {
    if (synth_) delete_fluid_synth(synth_);
    if (settings_) delete_fluid_settings(settings_);
  }
  Synth(const Synth&) = delete;
  Synth& operator=(const Synth&) = delete;

  fluid_synth_t* get() const { return synth_; }

  // The voices the synth plays at once; set before it plays anything.
  void SetPolyphony(int voices) const {
    if (fluid_synth_get_polyphony(synth_) != voices) fluid_synth_set_polyphony(synth_, voices);
  }
  int polyphony() const { return fluid_synth_get_polyphony(synth_); }
  // Whether every voice is in use.
  bool Full() const { return fluid_synth_get_active_voice_count(synth_) >= polyphony(); }
  double maxRate() const { return maxRate_; }

  // Moves the synth to rate before it plays anything, so that the soundfont is loaded once. Its
  // output is then the same as that of a synth made at the rate as a float (checked from 64 kHz
  // to 44.8, 45.71 and 96 kHz); the frames of the events are counted at the exact rate.
  void SetRate(const SynthRate& rate) const {
    const double hz = static_cast<double>(rate.num) / static_cast<double>(rate.den);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    fluid_synth_set_sample_rate(synth_, static_cast<float>(hz));
#pragma GCC diagnostic pop
  }

 private:
  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
  double maxRate_ = kFallbackRate;
};

class NoProgress : public RenderProgress {
 public:
  void At(std::int64_t, std::int64_t) override {}
};

// Tells the caller's progress once for every per cent done.
class Progress {
 public:
  Progress(RenderProgress& to, std::int64_t total)
      : to_(to), total_(std::max<std::int64_t>(total, 1)) {}
  void At(std::int64_t done) {
    const int percent = static_cast<int>(done * 100 / total_);
    if (percent == last_) return;
    last_ = percent;
    to_.At(done, total_);
  }

 private:
  RenderProgress& to_;
  std::int64_t total_;
  int last_ = -1;
};

// The most notes of the recording that the synth sounds at once.
int PeakNotes(const Recording& rec) {
  SoundingNotes notes;
  for (const RecordedMessage& m : rec.messages) {
    if (Playable(m)) notes.Take(static_cast<std::uint32_t>(m.packed));
  }
  return notes.peak();
}

// The settings of a render that depend on the song, in one place: the synth's voices and its
// rate (a draft runs at 40 % of the output rate or a little above, still where every event
// is on a block).
SynthRate Prepare(const Recording& rec, const Synth& synth, const RenderSettings& settings) {
  synth.SetPolyphony(settings.polyphony > 0 ? settings.polyphony : SongPolyphony(PeakNotes(rec)));
  const int rate = settings.sampleRate;
  const int least = settings.quality == RenderQuality::kDraft ? rate * 2 / 5 : 0;
  const SynthRate synthRate = ChooseSynthRate(EventTimeDivisor(rec), rate, synth.maxRate(), least);
  synth.SetRate(synthRate);
  return synthRate;
}

// The synth's frames of a recording taken to the output rate, in order, as many at a time as
// the caller asks for. The synth and the resampler are called in the same steps whatever the
// caller asks, up to the next message, so the frames do not depend on how they are read.
class SynthStream {
 public:
  SynthStream(const Recording& rec, const Synth& synth, const RenderSettings& settings,
              std::int64_t total)
      : rec_(rec),
        synth_(synth),
        synthRate_(Prepare(rec, synth, settings)),
        same_(synthRate_ == SynthRate{settings.sampleRate, 1}),
        resampler_(synthRate_.num, synthRate_.den, settings.sampleRate),
        total_(total) {
    left_.resize(static_cast<std::size_t>(kChunk));
    right_.resize(static_cast<std::size_t>(kChunk));
    // Room for what one step makes, so that a read in steady state allocates nothing.
    pending_.reserve(static_cast<std::size_t>(4 * kChunk + 64));
    resampler_.Reserve(static_cast<std::size_t>(kChunk));
  }

  // Writes the next frames (at most frames of them) into out, interleaved, and returns how
  // many; fewer only at the end.
  std::size_t Read(float* out, std::size_t frames) {
    std::size_t done = 0;
    while (done < frames && written_ < total_) {
      if (taken_ == pending_.size()) {
        pending_.clear();
        taken_ = 0;
        Step(frames - done);
        continue;
      }
      const std::size_t n = std::min({(pending_.size() - taken_) / 2, frames - done,
                                      static_cast<std::size_t>(total_ - written_)});
      std::copy_n(pending_.data() + taken_, 2 * n, out + 2 * done);
      taken_ += 2 * n;
      done += n;
      written_ += static_cast<std::int64_t>(n);
    }
    return done;
  }

  std::int64_t written() const { return written_; }
  std::int64_t total() const { return total_; }
  // The synth's voices, and the note-ons so far after which every one was in use.
  int polyphony() const { return synth_.polyphony(); }
  std::int64_t fullNotes() const { return fullNotes_; }

 private:
  // Sends the messages due at the synth's frame, then runs the synth up to the next one, at
  // most kChunk frames and about what wanted output frames take.
  void Step(std::size_t wanted) {
    std::int64_t next = std::numeric_limits<std::int64_t>::max();
    while (message_ < rec_.messages.size()) {
      const RecordedMessage& m = rec_.messages[message_];
      const std::int64_t frame = SynthFrameAt(m.ms, synthRate_);
      if (frame > rendered_) {
        next = frame;
        break;
      }
      ++message_;
      const std::optional<WireMessage> wire = Playable(m);
      if (!wire) continue;
      const auto u = static_cast<std::uint32_t>(m.packed);
      // The end of play's all-sound-off would cut every note dead; without it the notes
      // release into the tail (reset all controllers and all notes off follow it).
      const bool cut =
          m.voice < 0 && m.ms == rec_.end.at.ms && (u & 0xF0) == 0xB0 && ((u >> 8) & 0xFF) == 120;
      if (cut) continue;
      SendToSynth(synth_.get(), *wire);
      if ((u & 0xF0) == 0x90 && ((u >> 16) & 0x7F) > 0 && synth_.Full()) ++fullNotes_;
    }
    const std::int64_t need =
        same_ ? static_cast<std::int64_t>(wanted)
              : static_cast<std::int64_t>(wanted) * synthRate_.num /
                        (synthRate_.den * static_cast<std::int64_t>(resampler_.rate())) +
                    1;
    const auto n =
        static_cast<int>(std::clamp<std::int64_t>(std::min(need, next - rendered_), 1, kChunk));
    fluid_synth_write_float(synth_.get(), n, left_.data(), 0, 1, right_.data(), 0, 1);
    rendered_ += n;
    if (same_) {
      for (int i = 0; i < n; ++i) {
        pending_.push_back(left_[static_cast<std::size_t>(i)]);
        pending_.push_back(right_[static_cast<std::size_t>(i)]);
      }
    } else {
      resampler_.Push(left_.data(), right_.data(), static_cast<std::size_t>(n), pending_);
    }
  }

  const Recording& rec_;
  const Synth& synth_;
  SynthRate synthRate_;
  bool same_;
  Resampler resampler_;
  std::vector<float> left_;
  std::vector<float> right_;
  std::vector<float> pending_;  // output samples made and not yet read
  std::size_t taken_ = 0;       // of pending_
  std::size_t message_ = 0;     // the next message to send
  std::int64_t rendered_ = 0;   // synth frames
  std::int64_t written_ = 0;    // output frames read
  std::int64_t total_;
  std::int64_t fullNotes_ = 0;
};

// Renders the recording into file as float frames at the output rate, from offset base on;
// returns the peak, or a negative value when writing failed.
float RenderFloat(const Recording& rec, const Synth& synth, const RenderSettings& settings,
                  std::int64_t total, std::FILE* file, long base, Progress& progress,
                  RenderedLevel& level) {
  SynthStream stream(rec, synth, settings, total);
  std::vector<float> out(static_cast<std::size_t>(2 * kChunk));
  float peak = 0;
  if (std::fseek(file, base, SEEK_SET) != 0) return -1;
  while (stream.written() < total) {
    const std::size_t count = 2 * stream.Read(out.data(), static_cast<std::size_t>(kChunk));
    for (std::size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(out[i]));
    if (std::fwrite(out.data(), sizeof(float), count, file) != count) return -1;
    progress.At(stream.written());
  }
  level.polyphony = stream.polyphony();
  level.fullNotes = stream.fullNotes();
  return peak;
}

// Reads the float frames of file back, sets their level and hands them to sink: samples
// beyond full scale are clipped to it and counted.
bool Deliver(std::FILE* file, std::int64_t frames, float scale, FrameSink& sink,
             RenderedLevel& level) {
  std::vector<float> samples(static_cast<std::size_t>(2 * kChunk));
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  for (std::int64_t at = 0; at < frames; at += kChunk) {
    const auto n = static_cast<std::size_t>(2 * std::min(kChunk, frames - at));
    if (std::fread(samples.data(), sizeof(float), n, file) != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      const float v = samples[i] * scale;
      if (v > 1.0f || v < -1.0f) ++level.clipped;
      samples[i] = std::clamp(v, -1.0f, 1.0f);
    }
    level.samples += static_cast<std::int64_t>(n);
    if (!sink.Take(samples.data(), n)) return false;
  }
  return true;
}

}  // namespace

int RenderJobs(int jobs) {
  if (jobs > 0) return jobs;
  const auto cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, kMaxDefaultJobs);
}

std::int64_t EventTimeDivisor(const Recording& rec) {
  std::int64_t g = rec.end.at.ms;
  for (const RecordedMessage& m : rec.messages) {
    if (Playable(m)) g = std::gcd(g, m.ms);
  }
  return g;
}

int SongPolyphony(int peakNotes) {
  const std::int64_t voices = std::int64_t{peakNotes} * kVoicesPerNote;
  return static_cast<int>(std::clamp<std::int64_t>(voices, kDefaultPolyphony, kMaxPolyphony));
}

SynthRate ChooseSynthRate(std::int64_t divisor, int outputRate, double maxRate, int leastRate) {
  if (divisor <= 0) return {outputRate, 1};
  const std::int64_t least = leastRate > 0 ? leastRate : outputRate;
  // Above 64 kHz only for an output rate above it.
  const double limit = outputRate <= kFallbackRate ? kFallbackRate : maxRate;
  // 64000 * k / divisor >= outputRate.
  const std::int64_t perBlockMs = std::int64_t{kBlock} * 1000;
  for (std::int64_t k = std::max<std::int64_t>((least * divisor + perBlockMs - 1) / perBlockMs, 1);
       static_cast<double>(perBlockMs * k) <= limit * static_cast<double>(divisor); ++k) {
    const std::int64_t num = perBlockMs * k;
    const std::int64_t g = std::gcd(num, divisor);
    const SynthRate rate{num / g, divisor / g};
    if (rate == SynthRate{outputRate, 1} || Resampler::Supports(rate.num, rate.den, outputRate)) {
      return rate;
    }
  }
  return {};
}

std::string FindSoundfont(const std::string& option) {
  if (!option.empty()) return option;
  if (const char* env = std::getenv("QUAVLO_SOUNDFONT"); env && *env) return env;
  for (const char* path :
       {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
        "/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/soundfonts/default.sf2"}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  return {};
}

// Whether FluidSynth is there to make a synth with: the shared library loads it on first use,
// and a host without it is told so before anything else.
static bool FluidSynthPresent() {
  fluid_settings_t* const settings = new_fluid_settings();
  if (!settings) return false;
  delete_fluid_settings(settings);
  return true;
}

struct OfflineRender::Impl {
  std::unique_ptr<Synth> synth;
};

OfflineRender::OfflineRender(const RenderSettings& settings)
    : impl_(std::make_unique<Impl>()), settings_(settings) {
  if (settings.soundfontBytes && !FluidSynthPresent()) {
    error_ = "the built-in synth cannot start (FluidSynth, libfluidsynth, is missing or failed)";
    return;
  }
  if (settings.soundfontBytes) {
    const SoundfontBytes& font = *settings.soundfontBytes;
    int jobs = RenderJobs(settings.jobs);
    while (jobs > 1 && !HasRoom(RoomFor(jobs, font.bytes.size()))) --jobs;
    if (!HasRoom(RoomFor(jobs, font.bytes.size()))) throw std::bad_alloc();
    impl_->synth = std::make_unique<Synth>(jobs, settings.quality);
    if (!impl_->synth->get() && jobs > 1)
      impl_->synth = std::make_unique<Synth>(1, settings.quality);
    if (!impl_->synth->get()) throw std::bad_alloc();
    if (!impl_->synth->Load(MemoryName(font))) error_ = "cannot load the soundfont in memory";
    return;
  }
  const std::string soundfont = FindSoundfont(settings.soundfont);
  std::error_code ec;
  if (!FluidSynthPresent()) {
    error_ = "the built-in synth cannot start (FluidSynth, libfluidsynth, is missing or failed)";
    return;
  }
  if (soundfont.empty()) {
    error_ = "no soundfont found: name one" +
             (settings.soundfontOption.empty() ? std::string(", or set")
                                               : " with " + settings.soundfontOption + " or") +
             " $QUAVLO_SOUNDFONT (Debian's timgm6mb-soundfont or fluid-soundfont-gm)";
    return;
  }
  if (!std::filesystem::is_regular_file(soundfont, ec)) {
    error_ = "cannot read the soundfont " + EscapeUtf8(soundfont);
    return;
  }
  // The threads asked for where there is room for them, else fewer; no room for one is out
  // of memory, as is a synth that cannot be made.
  const std::uintmax_t bytes = std::filesystem::file_size(soundfont, ec);
  int jobs = RenderJobs(settings.jobs);
  while (jobs > 1 && !HasRoom(RoomFor(jobs, ec ? 0 : bytes))) --jobs;
  if (!HasRoom(RoomFor(jobs, ec ? 0 : bytes))) throw std::bad_alloc();
  impl_->synth = std::make_unique<Synth>(jobs, settings.quality);
  if (!impl_->synth->get() && jobs > 1) impl_->synth = std::make_unique<Synth>(1, settings.quality);
  if (!impl_->synth->get()) throw std::bad_alloc();
  if (!impl_->synth->Load(soundfont)) error_ = "cannot load the soundfont " + EscapeUtf8(soundfont);
}

OfflineRender::~OfflineRender() = default;

std::int64_t OfflineRender::Frames(const Recording& rec) const {
  const int rate = settings_.sampleRate;
  return FrameAt(rec.end.at.ms, rate) +
         std::llround(settings_.tailSeconds * static_cast<double>(rate));
}

std::string OfflineRender::Render(const Recording& rec, std::FILE* scratch, FrameSink& sink,
                                  RenderedLevel& level, RenderProgress* progress) const {
  const std::int64_t total = Frames(rec);
  NoProgress none;
  Progress shown(progress ? *progress : none, total);
  level = {};
  const float peak = RenderFloat(rec, *impl_->synth, settings_, total, scratch, 0, shown, level);
  if (peak < 0) return std::string("cannot use a temporary file: ") + std::strerror(errno);
  // The level is set afterwards: the peak goes to -1 dBFS, with at most 18 dB of boost; the
  // gain comes on top (0 dB multiplies by exactly 1).
  float scale = settings_.normalize && peak > 0 ? std::min(kTargetPeak / peak, kMaxBoost) : 1.0f;
  scale *= static_cast<float>(std::pow(10.0, settings_.gainDb / 20.0));
  if (Deliver(scratch, total, scale, sink, level)) return {};
  if (std::ferror(scratch))
    return std::string("cannot use a temporary file: ") + std::strerror(errno);
  return sink.error();
}

struct RenderStream::Impl {
  Impl(const RenderSettings& s, Recording r)
      : settings(s), render(std::make_unique<OfflineRender>(s)), rec(std::move(r)) {}
  RenderSettings settings;
  std::unique_ptr<OfflineRender> render;
  Recording rec;
  std::unique_ptr<SynthStream> stream;
  float scale = 1.0f;
  std::vector<float> block;  // a read at 16 bits goes through here
};

RenderStream::RenderStream(const RenderSettings& settings, Recording rec)
    : impl_(std::make_unique<Impl>(settings, std::move(rec))) {
  impl_->scale = static_cast<float>(std::pow(10.0, settings.gainDb / 20.0));
  impl_->block.resize(static_cast<std::size_t>(2 * kChunk));
  if (!impl_->render->error().empty()) return;
  impl_->stream = std::make_unique<SynthStream>(impl_->rec, *impl_->render->impl_->synth, settings,
                                                impl_->render->Frames(impl_->rec));
}

RenderStream::~RenderStream() = default;

const std::string& RenderStream::error() const {
  return impl_->render->error();
}

const Recording& RenderStream::recording() const {
  return impl_->rec;
}

std::int64_t RenderStream::frames() const {
  return impl_->render->Frames(impl_->rec);
}

std::int64_t RenderStream::position() const {
  return impl_->stream ? impl_->stream->written() : 0;
}

std::size_t RenderStream::ReadFloat(float* out, std::size_t count) {
  if (!impl_->stream) return 0;
  const std::size_t n = impl_->stream->Read(out, count);
  // As the whole render sets the level: each sample times the scale, clipped.
  const float scale = impl_->scale;
  for (std::size_t i = 0; i < 2 * n; ++i) out[i] = std::clamp(out[i] * scale, -1.0f, 1.0f);
  return n;
}

std::size_t RenderStream::ReadPcm16(std::int16_t* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const std::size_t n =
        ReadFloat(impl_->block.data(), std::min(count - done, static_cast<std::size_t>(kChunk)));
    if (n == 0) break;
    for (std::size_t i = 0; i < 2 * n; ++i) out[2 * done + i] = Pcm16(impl_->block[i]);
    done += n;
  }
  return done;
}

void RenderStream::Restart(Recording rec) {
  // A synth of its own, as new: a reset one keeps what its effects still ring with.
  impl_->stream.reset();
  impl_->rec = std::move(rec);
  impl_->render = std::make_unique<OfflineRender>(impl_->settings);
  if (!impl_->render->error().empty()) return;
  impl_->stream = std::make_unique<SynthStream>(impl_->rec, *impl_->render->impl_->synth,
                                                impl_->settings, impl_->render->Frames(impl_->rec));
}

namespace {

// Keeps the frames in memory at 16 bits.
class PcmSink : public FrameSink {
 public:
  explicit PcmSink(std::vector<std::int16_t>& samples) : samples_(samples) {}
  bool Take(const float* samples, std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i) samples_.push_back(Pcm16(samples[i]));
    return true;
  }
  std::string error() const override { return {}; }

 private:
  std::vector<std::int16_t>& samples_;
};

}  // namespace

std::string RenderPcm(const Recording& rec, const RenderSettings& settings,
                      std::vector<std::int16_t>& samples, RenderProgress* progress) {
  samples.clear();
  const OfflineRender render(settings);
  if (!render.error().empty()) return render.error();
  // The float pass goes through a temporary file, not memory: it takes twice the room of the
  // result.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
  if (!file) return std::string("cannot create a temporary file: ") + std::strerror(errno);
  samples.reserve(static_cast<std::size_t>(2 * render.Frames(rec)));
  PcmSink sink(samples);
  RenderedLevel level;
  std::string error = render.Render(rec, file.get(), sink, level, progress);
  if (!error.empty()) samples.clear();
  return error;
}

}  // namespace quavlo
