// SPDX-License-Identifier: MIT
// libquavlo for C++20: RAII handles over quavlo.h, std::span buffers, errors as exceptions.
//
// Header only: it calls the C functions of quavlo.h and nothing else, so it links against the
// same library. Every handle is movable, not copyable, and frees what it holds. A failing
// call throws quavlo::cpp::Error, which carries the quavlo_error the library filled; the
// reads of a renderer never throw (they run in an audio callback). The threading rules are
// those of quavlo.h: one thread at a time on a handle, and a song may feed several players
// and renderers.
#ifndef QUAVLO_QUAVLO_HPP
#define QUAVLO_QUAVLO_HPP

#include <quavlo/quavlo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quavlo::cpp {

// A failure of the library: what() is the message with its place, error() the whole record.
class Error : public std::runtime_error {
 public:
  explicit Error(const quavlo_error& e) : std::runtime_error(e.message), error_(e) {}
  quavlo_status status() const noexcept { return error_.status; }
  const quavlo_error& error() const noexcept { return error_; }
  int line() const noexcept { return error_.line; }
  int column() const noexcept { return error_.column; }

 private:
  quavlo_error error_;
};

namespace detail {

// Throws the error of a call that failed.
inline void Check(quavlo_status status, const quavlo_error& e) {
  if (status != QUAVLO_OK) throw Error(e);
}

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const noexcept { Free(p); }
};

}  // namespace detail

// Playback controls: the whole song with every voice, until set otherwise.
struct PlayOptions {
  PlayOptions() { quavlo_play_options_init(&c); }
  PlayOptions& from_section(int section) {
    c.from_section = section;
    return *this;
  }
  PlayOptions& to_section(int section) {
    c.to_section = section;
    return *this;
  }
  PlayOptions& mute(std::uint64_t voices) {
    c.mute = voices;
    return *this;
  }
  PlayOptions& solo(std::uint64_t voices) {
    c.solo = voices;
    return *this;
  }
  quavlo_play_options c;
};

// A soundfont in memory that renderers share (quavlo_soundfont_load / _from_memory).
class Soundfont {
 public:
  static Soundfont FromFile(const char* path) {
    quavlo_soundfont* f = nullptr;
    quavlo_error e;
    detail::Check(quavlo_soundfont_load(path, &f, &e), e);
    return Soundfont(f);
  }
  static Soundfont FromMemory(std::span<const std::byte> bytes) {
    quavlo_soundfont* f = nullptr;
    quavlo_error e;
    detail::Check(quavlo_soundfont_from_memory(bytes.data(), bytes.size(), &f, &e), e);
    return Soundfont(f);
  }
  const quavlo_soundfont* get() const noexcept { return font_.get(); }

 private:
  explicit Soundfont(quavlo_soundfont* f) : font_(f) {}
  std::unique_ptr<quavlo_soundfont, detail::Deleter<quavlo_soundfont, quavlo_soundfont_free>> font_;
};

// Render settings: 44100 Hz, a tail of 2 s, the default soundfont, the synth's own level.
// (The C default normalises, which only a whole render can: a stream here starts at 0 dB.)
struct RenderSettings {
  RenderSettings() {
    quavlo_render_settings_init(&c);
    c.normalize = 0;
  }
  RenderSettings& sample_rate(int rate) {
    c.sample_rate = rate;
    return *this;
  }
  RenderSettings& tail_seconds(double seconds) {
    c.tail_seconds = seconds;
    return *this;
  }
  RenderSettings& gain_db(double db) {
    c.gain_db = db;
    return *this;
  }
  RenderSettings& cores(int n) {
    c.cores = n;
    return *this;
  }
  // The path must outlive the settings' use (it is not copied).
  RenderSettings& soundfont(const char* path) {
    c.soundfont = path;
    return *this;
  }
  // The soundfont must live until the renderer is made (the renderer keeps what it needs).
  RenderSettings& soundfont(const Soundfont& font) {
    c.soundfont_handle = font.get();
    return *this;
  }
  quavlo_render_settings c;
};

class Song {
 public:
  // A song from the bytes of its file; throws Error with the place of what does not load.
  explicit Song(std::string_view bytes, quavlo_encoding encoding = QUAVLO_ENCODING_AUTO) {
    quavlo_song* s = nullptr;
    quavlo_error e;
    detail::Check(quavlo_song_load_encoded(bytes.data(), bytes.size(), encoding, &s, &e), e);
    song_.reset(s);
  }
  const quavlo_song* get() const noexcept { return song_.get(); }
  std::string_view title() const { return quavlo_song_title(song_.get()); }
  int section_count() const noexcept { return quavlo_song_section_count(song_.get()); }
  // The length of play in ms; nullopt when it does not end within an hour.
  std::optional<std::int64_t> length_ms(const PlayOptions& options = {}) const {
    std::int64_t ms = 0;
    quavlo_error e;
    detail::Check(quavlo_song_length_ms(song_.get(), &options.c, &ms, &e), e);
    return ms < 0 ? std::nullopt : std::optional<std::int64_t>(ms);
  }

 private:
  std::unique_ptr<quavlo_song, detail::Deleter<quavlo_song, quavlo_song_free>> song_;
};

// An event of a renderer's last read, with the frame it sounds at from the read's start.
struct TimedEvent {
  quavlo_event event;
  std::int64_t frame;
};

class Renderer {
 public:
  Renderer(const Song& song, const RenderSettings& settings = {}, const PlayOptions& options = {}) {
    quavlo_renderer* r = nullptr;
    quavlo_error e;
    detail::Check(quavlo_renderer_new(song.get(), &options.c, &settings.c, &r, &e), e);
    renderer_.reset(r);
  }

  // Fills out (2 samples a frame) with the next frames, then silence; returns the number of
  // the song's frames among them. Allocates nothing, throws nothing.
  std::size_t read(std::span<float> out) noexcept {
    return quavlo_renderer_read_float(renderer_.get(), out.size() / 2, out.data());
  }
  std::size_t read(std::span<std::int16_t> out) noexcept {
    return quavlo_renderer_read_s16(renderer_.get(), out.size() / 2, out.data());
  }

  // What sounds within the frames of the last read, in the order of play.
  class Events {
   public:
    explicit Events(const quavlo_renderer* r) : r_(r) {}
    std::size_t size() const noexcept { return quavlo_renderer_event_count(r_); }
    TimedEvent operator[](std::size_t i) const noexcept {
      TimedEvent t{};
      quavlo_renderer_event(r_, i, &t.event, &t.frame);
      return t;
    }

   private:
    const quavlo_renderer* r_;
  };
  Events events() const noexcept { return Events(renderer_.get()); }

  std::int64_t frames() const noexcept { return quavlo_renderer_frames(renderer_.get()); }
  std::int64_t position() const noexcept { return quavlo_renderer_position(renderer_.get()); }
  std::int64_t position_ms() const noexcept { return quavlo_renderer_position_ms(renderer_.get()); }
  int section() const noexcept { return quavlo_renderer_section(renderer_.get()); }
  int sample_rate() const noexcept { return quavlo_renderer_sample_rate(renderer_.get()); }

  // Seeks (not from the audio callback: they play the song again and start a new synth).
  void seek_ms(std::int64_t ms) {
    quavlo_error e;
    detail::Check(quavlo_renderer_seek_ms(renderer_.get(), ms, &e), e);
  }
  void seek_section(int section) {
    quavlo_error e;
    detail::Check(quavlo_renderer_seek_section(renderer_.get(), section, &e), e);
  }

 private:
  std::unique_ptr<quavlo_renderer, detail::Deleter<quavlo_renderer, quavlo_renderer_free>>
      renderer_;
};

class Player {
 public:
  explicit Player(const Song& song, const PlayOptions& options = {}) {
    quavlo_player* p = nullptr;
    quavlo_error e;
    detail::Check(quavlo_player_new(song.get(), &options.c, &p, &e), e);
    player_.reset(p);
  }
  // One pass; false once play has ended. A song that fails throws.
  bool step() {
    if (quavlo_player_end(player_.get()) != QUAVLO_END_NONE) return false;
    quavlo_error e;
    detail::Check(quavlo_player_step(player_.get(), &e), e);
    return true;
  }
  std::optional<quavlo_event> next_event() noexcept {
    quavlo_event event;
    if (!quavlo_player_next_event(player_.get(), &event)) return std::nullopt;
    return event;
  }
  void seek_section(int section) {
    quavlo_error e;
    detail::Check(quavlo_player_seek_section(player_.get(), section, &e), e);
  }
  std::int64_t pass() const noexcept { return quavlo_player_pass(player_.get()); }
  std::int64_t time_ms() const noexcept { return quavlo_player_time_ms(player_.get()); }
  int section() const noexcept { return quavlo_player_section(player_.get()); }
  quavlo_end_kind end() const noexcept { return quavlo_player_end(player_.get()); }

 private:
  std::unique_ptr<quavlo_player, detail::Deleter<quavlo_player, quavlo_player_free>> player_;
};

// An event as its line of quavlo --trace.
inline std::string TraceLine(const quavlo_event& event) {
  std::string line(quavlo_trace_line(&event, nullptr, 0), '\0');
  quavlo_trace_line(&event, line.data(), line.size() + 1);
  return line;
}

}  // namespace quavlo::cpp

#endif  // QUAVLO_QUAVLO_HPP
