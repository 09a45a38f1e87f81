// SPDX-License-Identifier: MIT
// The C API over the core: handles, statuses and errors. Every function catches whatever the
// core throws and turns it into a status; nothing but a status and its error leaves here.
#include "include/quavlo/quavlo.h"
#ifdef QUAVLO_LOADS_FLUIDSYNTH
#include "api/fluidsynth_loader.h"
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "play/diagnostics.h"
#include "play/offline.h"
#include "play/play_loop.h"
#include "play/text_escape.h"
#include "play/trace.h"
#include "sequencer/midi_device.h"
#include "sequencer/voice_state.h"
#include "song/file_encoding.h"
#include "song/song_error.h"
#include "song/song_file.h"
#include "tools/check.h"
#include "tools/export_midi.h"
#include "tools/piano_roll.h"
#include "tools/render.h"
#include "tools/resampler.h"

namespace {

using quavlo::Diagnostic;
using quavlo::Place;

// Copies text into a fixed buffer, cut at a character boundary when it does not fit.
void CopyText(char* to, std::size_t size, std::string_view text) {
  // The last byte is kept for the NUL, so size must be at least 1: with 0 the subtraction would
  // wrap to a huge count.
  std::size_t n = std::min(text.size(), size - 1);
  // A byte of the form 10xxxxxx continues a UTF-8 character, so a cut in front of one would leave
  // half a character. With size 4 and the bytes 'a' 'b' C3 A9, n starts at 3, text[3] is A9, and n
  // steps back to 2: the buffer gets "ab".
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(to, text.data(), n);
  to[n] = '\0';
}

// Puts the caller's error into the state of no failure. The calls that take an error do this
// before they check their arguments, so what an earlier call left there is not mistaken for
// theirs. A null error is allowed throughout.
void ClearError(quavlo_error* error) {
  if (!error) return;
  std::memset(error->reserved, 0, sizeof error->reserved);
  error->status = QUAVLO_OK;
  error->message[0] = '\0';
  error->reason[0] = '\0';
  // -1 stands for a place that is not known; quavlo_error_lines tests section against 0 to tell
  // whether there is a song place.
  error->line = error->column = error->section = error->voice = error->offset = -1;
}

// Fills the caller's error and gives the status back, so that a failing branch can be one return.
// It works on views and fixed buffers and takes no memory, which lets Guard call it after an
// allocation has failed.
quavlo_status Fail(quavlo_error* error, quavlo_status status, std::string_view message,
                   std::string_view reason = {}, const Place& place = {}, int line = -1,
                   int column = -1) {
  // A caller without an error struct still gets the status.
  if (!error) return status;
  std::memset(error->reserved, 0, sizeof error->reserved);
  error->status = status;
  CopyText(error->message, sizeof error->message, message);
  // Without a reason of its own the message serves as both, so reason is not left empty while
  // message has text.
  CopyText(error->reason, sizeof error->reason, reason.empty() ? message : reason);
  error->line = line;
  error->column = column;
  error->section = place.section;
  error->voice = place.voice;
  error->offset = place.offset;
  return status;
}

// A failure of the song, with the file place of its song place when song is given (or when
// the song did not load, from the bytes alone).
quavlo_status SongFailure(quavlo_error* error, std::string_view bytes, const quavlo::Song* song,
                          const std::string& message, const std::string& reason,
                          const Place& place) {
  // Without an error to fill, the work of building a source map over the whole file would be
  // wasted.
  if (!error) return QUAVLO_ERROR_SONG;
  int line = -1;
  int column = -1;
  // A failure without a section has no song place to look up; line and column then stay -1.
  if (place.section >= 0) {
    const quavlo::FilePlace f = quavlo::SourceMap(bytes, song).Find(place);
    // Find may have no file place to give; a line of 0 or less means that, and the error keeps -1
    // for both.
    if (f.line > 0) {
      line = f.line;
      column = f.column;
    }
  }
  return Fail(error, QUAVLO_ERROR_SONG, message, reason, place, line, column);
}

// The value of an enum that the caller gave, read as the integer it is: a C caller may pass
// any int there, and reading a value outside the enum as the enum is undefined in C++.
template <typename Enum>
long long RawOf(const Enum& value) {
  // The bytes are copied rather than cast, because the copy never forms an enum value outside the
  // range. The assertion keeps the copy from reading past value.
  std::underlying_type_t<Enum> raw;
  static_assert(sizeof raw == sizeof value);
  std::memcpy(&raw, &value, sizeof raw);
  // long long holds both signed and unsigned 32-bit values unchanged, whichever the compiler
  // picked under the enum, so the switches on the raw value compare alike on each.
  return static_cast<long long>(raw);
}

// The encoding of its raw value; nullopt for a value outside the enum.
std::optional<quavlo::FileEncoding> EncodingOf(long long raw) {
  // The switch is on the raw integer, so an int from a C caller that matches no enumerator lands
  // in default.
  switch (raw) {
    case QUAVLO_ENCODING_AUTO:
      return quavlo::FileEncoding::kAuto;
    case QUAVLO_ENCODING_UTF8:
      return quavlo::FileEncoding::kUtf8;
    default:
      return std::nullopt;
  }
}

// Runs body, turning any exception into a status. Describing an error takes memory too: when
// that fails, the status is QUAVLO_ERROR_MEMORY.
template <typename Body>
quavlo_status Guard(quavlo_error* error, Body body) {
  // The inner try sorts exceptions into statuses; the outer one catches what is thrown while the
  // inner handlers build their texts, as well as types that the inner one does not name. Fail in
  // the outer handlers gets literals, so nothing there allocates.
  try {
    try {
      return body();
    } catch (const std::bad_alloc&) {
      // std::bad_alloc derives from std::exception, so without this handler in front the last one
      // would describe it as an internal error. Thrown again, it reaches the outer handler.
      throw;
    } catch (const quavlo::FileTextError& e) {
      // A text error knows its line and column in the file but has no song place, hence the empty
      // place.
      return Fail(error, QUAVLO_ERROR_SONG, e.reason(), e.reason(), {}, e.line(), e.column());
    } catch (const quavlo::SongError& e) {
      // Here only the song place is known. A caller that has the file's bytes catches SongError
      // itself and goes through SongFailure to add line and column.
      return Fail(error, QUAVLO_ERROR_SONG, e.Describe(), e.reason(), e.place());
    } catch (const std::exception& e) {
      return Fail(error, QUAVLO_ERROR_INTERNAL, quavlo::DescribeFailure(e));
    }
  } catch (const std::bad_alloc&) {
    return Fail(error, QUAVLO_ERROR_MEMORY, "out of memory");
  } catch (...) {
    // Reached by exceptions that do not derive from std::exception and that no inner handler
    // names.
    return Fail(error, QUAVLO_ERROR_INTERNAL, "internal error");
  }
}

// The text of a message field that the caller gave: up to its NUL, or all of it without one.
template <std::size_t N>
std::string_view TextIn(const char (&field)[N]) {
  // The search is bounded by the field, so a caller's field that is full and has no NUL is not
  // read past its end.
  const void* nul = std::memchr(field, '\0', N);
  return {field, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : N};
}

// Text into a buffer of size bytes, cut to fit with its NUL, counted as snprintf counts.
std::size_t CountedCopy(std::string_view text, char* buffer, std::size_t size) {
  // A null buffer or a size of 0 asks for the length alone. Otherwise at most size - 1 bytes and a
  // NUL are written: 10 bytes of text into a buffer of 4 leave 3 bytes and the NUL, and 10 is
  // returned.
  if (buffer && size > 0) {
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  // The full length, not the copied one: a result of size or more tells the caller that the text
  // was cut and how much room it needs, with one more byte for the NUL.
  return text.size();
}

// "WHAT is NULL", made without taking memory.
quavlo_status NullArgument(quavlo_error* error, std::string_view what) {
  // The suffix takes 8 of the 64 bytes, so up to 56 bytes of the name fit; "song" gives n = 4 and
  // a message of 12 bytes. The view passed on carries its length, so the array needs no NUL.
  constexpr std::string_view kIsNull = " is NULL";
  std::array<char, 64> message{};
  const std::size_t n = std::min(what.size(), message.size() - kIsNull.size());
  std::memcpy(message.data(), what.data(), n);
  std::memcpy(message.data() + n, kIsNull.data(), kIsNull.size());
  return Fail(error, QUAVLO_ERROR_ARGUMENT, std::string_view(message.data(), n + kIsNull.size()));
}

// The callers use this before they enter their own Guard, and building the message allocates, so
// it has a Guard of its own.
quavlo_status UnknownEncoding(quavlo_error* error, const quavlo_encoding& encoding) {
  return Guard(error, [&] {
    // The cast back to int shows the number as the caller wrote it: -1 in an enum stored as
    // unsigned 32 bits reads as 4294967295 in RawOf and becomes -1 again here.
    return Fail(error, QUAVLO_ERROR_ARGUMENT,
                "encoding " + std::to_string(static_cast<int>(RawOf(encoding))) + " is unknown");
  });
}

// Makes the C view of a diagnostic. The message is borrowed, not copied, so the Diagnostic must
// stay where it is, unchanged, for as long as the view is handed out; the handles keep both
// together for that reason.
quavlo_diagnostic DiagnosticOf(const Diagnostic& r) {
  quavlo_diagnostic d;
  // There is no default branch and d starts without values, so a new severity needs its case here.
  switch (r.severity) {
    case Diagnostic::Severity::kError:
      d.severity = QUAVLO_SEVERITY_ERROR;
      break;
    case Diagnostic::Severity::kWarning:
      d.severity = QUAVLO_SEVERITY_WARNING;
      break;
    case Diagnostic::Severity::kNote:
      d.severity = QUAVLO_SEVERITY_NOTE;
      break;
  }
  d.line = r.line;
  d.column = r.column;
  d.section = r.place.section;
  d.voice = r.place.voice;
  d.offset = r.place.offset;
  d.inserted = r.inserted ? 1 : 0;
  // A short std::string keeps its characters inside itself, so even moving the Diagnostic would
  // leave this pointer dangling. Views are therefore made after the list they point into is
  // complete.
  d.message = r.message.c_str();
  return d;
}

// The C side does not tell a stop from an interrupt: both become QUAVLO_END_STOPPED, so going back
// through the other EndKindOf yields kStopped for either.
quavlo_end_kind EndKindOf(quavlo::EndKind kind) {
  switch (kind) {
    case quavlo::EndKind::kFinished:
      return QUAVLO_END_FINISHED;
    case quavlo::EndKind::kStopped:
    case quavlo::EndKind::kInterrupted:
      return QUAVLO_END_STOPPED;
    case quavlo::EndKind::kTempo:
      return QUAVLO_END_TEMPO;
    case quavlo::EndKind::kNewerVersion:
      return QUAVLO_END_NEWER_VERSION;
    case quavlo::EndKind::kLimit:
      return QUAVLO_END_LIMIT;
    case quavlo::EndKind::kFailure:
      return QUAVLO_END_FAILURE;
  }
  // Reached for a value that no case names; it is reported as a failure rather than as a finished
  // play.
  return QUAVLO_END_FAILURE;
}

// The end kind of the raw value of a quavlo_end_kind (see RawOf); nullopt outside the enum.
std::optional<quavlo::EndKind> EndKindOf(long long kind) {
  // NONE is read as finished here, so a caller that has to keep the two apart must test for NONE
  // first, as quavlo_end_kind_name does.
  switch (kind) {
    case QUAVLO_END_FINISHED:
    case QUAVLO_END_NONE:
      return quavlo::EndKind::kFinished;
    case QUAVLO_END_STOPPED:
      return quavlo::EndKind::kStopped;
    case QUAVLO_END_TEMPO:
      return quavlo::EndKind::kTempo;
    case QUAVLO_END_NEWER_VERSION:
      return quavlo::EndKind::kNewerVersion;
    case QUAVLO_END_LIMIT:
      return quavlo::EndKind::kLimit;
    case QUAVLO_END_FAILURE:
      return quavlo::EndKind::kFailure;
    default:
      return std::nullopt;
  }
}

// The loaded song with the bytes it came from (for the file places of later failures).
struct SongData {
  std::string bytes;  // Windows-1252, as loaded
  quavlo::Song song;
  std::vector<Diagnostic> fileWarnings;  // of the file as read, found at load
};

}  // namespace

// The handle of a loaded song. Players and renderers take their own share of data, so freeing the
// handle does not take the song away from them. Data is const because all of them read the same
// copy.
struct quavlo_song {
  std::shared_ptr<const SongData> data;
  // The warnings of loading, found on the first question (most hosts never ask).
  std::once_flag warningsFound;
  // Owns the texts that the messages in warnings point into; it must not change once those views
  // are made.
  std::vector<Diagnostic> records;
  std::vector<quavlo_diagnostic> warnings;
  // Views into data->fileWarnings, made at load, so reading them needs no lazy step.
  std::vector<quavlo_diagnostic> fileWarnings;

  void FindWarnings() {
    // Two threads may put the first question at once: one builds the lists while the other waits,
    // and later calls pass straight through.
    std::call_once(warningsFound, [this] {
      records = quavlo::LoadWarnings(data->bytes, data->song, data->fileWarnings);
      // The views come after records has its final contents, since a growing vector would move the
      // strings they point to.
      for (const Diagnostic& r : records) warnings.push_back(DiagnosticOf(r));
    });
  }
};

namespace {

// An event waiting in the queue together with its text. event.text is not set to that text while
// it waits, because moving an Event can move the characters; Next sets it at the end.
struct Event {
  quavlo_event event{};
  std::string text;
};

// Turns what the sequencer sends into events: to the host's callback, or into the queue of
// the pass for quavlo_player_next_event.
class EventSink : public quavlo::MessageOut, public quavlo::MessageBox {
 public:
  // Takes a message apart from its packed form, lowest byte first: 0x7F3C90 gives status 0x90,
  // data1 0x3C and data2 0x7F. The top byte is not used. quavlo_trace_line puts the three together
  // again in the same order.
  void Send(const quavlo::Stamp& at, std::int32_t packed) override {
    quavlo_event e = Make(QUAVLO_EVENT_MESSAGE, at);
    // Unsigned, so that the shifts bring in zeros whatever the sign of packed.
    const auto u = static_cast<std::uint32_t>(packed);
    e.status = static_cast<std::uint8_t>(u & 0xFF);
    e.data1 = static_cast<std::uint8_t>((u >> 8) & 0xFF);
    e.data2 = static_cast<std::uint8_t>((u >> 16) & 0xFF);
    Deliver(e, {});
  }
  void Show(const quavlo::Stamp& at, std::string_view text) override {
    Deliver(Make(QUAVLO_EVENT_TEXT, at), text);
  }
  // Sent by the player after the pass in which play ended, so it comes behind that pass's own
  // events. It belongs to no voice, hence -1 in place of the stamp's voice.
  void End(const quavlo::PlayEnd& end) {
    quavlo_event e = Make(QUAVLO_EVENT_END, end.at);
    e.voice = -1;
    e.end = EndKindOf(end.kind);
    Deliver(e, end.detail);
  }

  // A null callback turns delivery back to the queue. Events that are queued already stay there
  // for Next.
  void SetCallback(quavlo_event_callback callback, void* user) {
    callback_ = callback;
    user_ = user;
  }
  // A new pass: the events of the last one that nobody took are gone.
  void NewPass() { queue_.clear(); }
  // While a run goes to the end, events without a callback go nowhere.
  void SetDiscarding(bool discarding) { discarding_ = discarding; }
  // Hands out the oldest queued event. Its text lies in current_ and holds until the next event is
  // taken or the player goes; a new pass clears the queue but leaves current_ alone.
  bool Next(quavlo_event* out) {
    if (queue_.empty()) return false;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    // Set after the move, because the characters of a short string have a new address once it is
    // in current_.
    current_.event.text = current_.text.c_str();
    *out = current_.event;
    return true;
  }

 private:
  // Starts from zeros and sets what every event needs. The text is "" rather than null, so a host
  // can read it for any kind of event.
  static quavlo_event Make(quavlo_event_kind kind, const quavlo::Stamp& at) {
    quavlo_event e{};
    e.kind = kind;
    e.pass = at.pass;
    e.ms = at.ms;
    e.voice = at.voice;
    e.text = "";
    // Set by name so that an event of another kind does not seem to carry an end.
    e.end = QUAVLO_END_NONE;
    return e;
  }
  // To the callback straight from here (a trace sends millions); into the queue with a copy
  // of the text.
  void Deliver(const quavlo_event& e, std::string_view text) {
    // The callback is asked first, so discarding affects only a sink without one: a run to the end
    // still calls the host's callback for each event.
    if (callback_) {
      // Messages have no text and take this short way, without the copy of the event and its
      // string.
      if (text.empty()) {
        callback_(user_, &e);
        return;
      }
      // The view need not end in a NUL, and C callers expect one. The copy lives until the
      // callback returns, so a host that wants to keep the text must copy it.
      const std::string copy(text);  // NUL-terminated
      quavlo_event with = e;
      with.text = copy.c_str();
      with.text_size = copy.size();
      callback_(user_, &with);
      return;
    }
    // Without this a long run that nobody listens to would fill the queue with all of its events.
    if (discarding_) return;
    Event queued{e, std::string(text)};
    // Just the size is set here; the pointer follows in Next, when the text has reached its last
    // place.
    queued.event.text_size = text.size();
    queue_.push_back(std::move(queued));
  }

  quavlo_event_callback callback_ = nullptr;
  void* user_ = nullptr;
  std::deque<Event> queue_;
  // The event last given by Next, held so that the text pointer the host received stays valid.
  Event current_;
  bool discarding_ = false;
};

// A call to play on from the player's own callback.
quavlo_status CalledBack(quavlo_error* error) {
  // The session is in the middle of a pass while the callback runs, so a nested pass would work on
  // half-changed state.
  return Fail(error, QUAVLO_ERROR_STATE, "the player's own callback may not play it on");
}

// Returns at once; ends play (as an interrupt does) once the player is to be freed.
class VirtualClock : public quavlo::Clock {
 public:
  // Keeps a reference, not a copy: the flag is set by the callback in the middle of a run and must
  // be seen at the next wait. The player that owns the flag must outlive the clock.
  explicit VirtualClock(const bool& freeing) : freeing_(freeing) {}
  // The time asked for is ignored, so play goes as fast as it can be computed; false is the answer
  // that ends it.
  bool WaitUntil(std::int64_t /*ms*/) override { return !freeing_; }

 private:
  const bool& freeing_;
};

// A caller's struct that starts with its size (set by its _init function) as a copy of ours:
// the fields that a struct of its size holds, the rest as made (the defaults). False when the
// size is not set.
template <typename Struct>
bool TakeSized(const Struct* given, Struct& taken) {
  // A struct left at zero by a caller who skipped the _init function has size 0 and is refused,
  // and so is any size too small to hold the size field itself.
  if (given->size < sizeof(std::size_t)) return false;
  // The smaller size wins on both sides. With an 8-byte size_t, a caller's size of 16 copies the 8
  // bytes behind the size field and leaves the later fields as they were; a caller's larger struct
  // is cut at the fields known here.
  const std::size_t n = std::min(given->size, sizeof(Struct));
  // The copy starts behind the size field, so that field must be the first in each such struct.
  std::memcpy(reinterpret_cast<char*>(&taken) + sizeof(std::size_t),
              reinterpret_cast<const char*>(given) + sizeof(std::size_t), n - sizeof(std::size_t));
  // From here on the struct counts as a full one of this library's own layout.
  taken.size = sizeof(Struct);
  return true;
}

// The play options of the C controls; "" or why they are wrong.
std::string OptionsOf(const quavlo_play_options* given, quavlo::PlayOptions& o) {
  // No struct means the defaults that o already holds.
  if (!given) return {};
  // Filled with the defaults before TakeSized lays the caller's fields over them, so a field that
  // a shorter struct lacks has its default and not a stray value.
  quavlo_play_options c;
  quavlo_play_options_init(&c);
  if (!TakeSized(given, c)) return "options->size is not set (quavlo_play_options_init sets it)";
  // Below 0 means that no section was given, which is what the _init function sets, so o keeps its
  // own default.
  if (c.from_section >= 0) o.fromSection = c.from_section;
  if (c.to_section >= 0) o.toSection = c.to_section;
  // Names the controls as a C caller knows them; a seek puts its own argument's name in place of
  // the first.
  o.names = {"from_section", "to_section", "mute", "solo"};
  if (c.tick_limit < 0) {
    return "tick_limit " + std::to_string(c.tick_limit) + " is below 0";
  }
  // 0 leaves the default limit in place; it does not mean a play of no ticks.
  if (c.tick_limit > 0) o.tickLimit = c.tick_limit;
  o.muted = std::bitset<64>(c.mute);
  // A solo mutes every bit it does not name and adds to the mutes: with mute 1 and solo 5, bits 0
  // and 2 are solo, bit 0 is muted by name, and bit 2 alone sounds. A solo of 0 has to be skipped,
  // as its complement would mute everything.
  if (c.solo != 0) o.muted |= ~std::bitset<64>(c.solo);
  // The two masks are kept as given beside the merged one, from which they could not be told apart
  // again.
  o.namedMute = std::bitset<64>(c.mute);
  o.namedSolo = std::bitset<64>(c.solo);
  return {};
}

// The options checked against the song.
quavlo_status Controls(const quavlo_song* song, const quavlo_play_options* c,
                       quavlo::PlayOptions& o, quavlo_error* error) {
  // The struct is read first and checked against the song second; the first complaint is the one
  // reported. The texts allocate, so callers run this inside a Guard, and song must not be null.
  std::string bad = OptionsOf(c, o);
  if (bad.empty()) bad = quavlo::ControlsError(song->data->song, o);
  if (!bad.empty()) return Fail(error, QUAVLO_ERROR_ARGUMENT, bad);
  return QUAVLO_OK;
}

}  // namespace

namespace {

// A player's play from its start: made anew by a seek.
struct PlayerSession {
  // The members are built in the order they are declared, and run is given state, midi and clock,
  // so it has to stay the last of them.
  PlayerSession(const quavlo::Song& song, EventSink& sink, const bool& freeing,
                const quavlo::PlayOptions& options)
      : state(quavlo::InitialPlayState(song)),
        midi(sink),
        clock(freeing),
        run(song, state, midi, sink, clock, options) {}
  // The run advances this state, and the player's queries read section, tempo and voice positions
  // from it between calls.
  quavlo::PlayState state;
  quavlo::MidiDevice midi;
  VirtualClock clock;
  quavlo::PlayRun run;
};

}  // namespace

// A player holds its own share of the song's data and the sink that outlasts its sessions. Each
// call that plays goes through Play, which guards the state; a seek changes the options and calls
// Start.
struct quavlo_player {
  explicit quavlo_player(std::shared_ptr<const SongData> from, const quavlo::PlayOptions& o)
      : data(std::move(from)), options(o) {
    // The first session is made with the player, so the queries can read a session before any
    // step.
    Start();
  }

  // Play from the start of the options (the seek's too).
  void Start() {
    // The old session goes before the new one is made, so two never share the sink. The options
    // must be set before this is called, since the new session is built from them.
    session.reset();
    session = std::make_unique<PlayerSession>(data->song, sink, freeing, options);
    // A seek therefore makes a player usable again after a pass that failed.
    broken = false;
  }

  std::shared_ptr<const SongData> data;
  // A seek replaces these as a whole, so its start section stays in force for a later Start.
  quavlo::PlayOptions options;
  // It belongs to the player and not to the session, so the host's callback survives a seek.
  EventSink sink;
  // A call plays passes: its callback may not play the player on, nor free it then and there.
  bool playing = false;
  bool freeing = false;  // the callback freed the player: it goes when the call returns
  // Declared behind data, sink and freeing, which the session refers to. Members are destroyed in
  // reverse order, so the session goes before them.
  std::unique_ptr<PlayerSession> session;
  bool broken = false;  // a pass was cut short by running out of memory
  // The file places of the voices' reading positions, made on the first question.
  std::unique_ptr<quavlo::SourceMap> places;

  // One pass, or the stop; then the end event once play has ended.
  template <typename Pass>
  quavlo_status Play(quavlo_error* error, Pass pass) {
    // The refusals come before playing is set and leave the queue as it is, so events of the last
    // pass can still be taken after a refused call.
    if (playing) return CalledBack(error);
    // After memory ran out the session may have stopped half-way through a pass; it is not played
    // on until Start replaces it.
    if (broken) return Fail(error, QUAVLO_ERROR_STATE, "the player failed before");
    if (session->run.ended()) return Fail(error, QUAVLO_ERROR_STATE, "play has ended");
    // Raised around the whole pass, callbacks included. The pass runs inside Guard, which turns
    // exceptions into a status, so the flag is lowered again after a failure too.
    playing = true;
    const quavlo_status status = PlayPass(error, pass);
    playing = false;
    return status;
  }

 private:
  template <typename Pass>
  quavlo_status PlayPass(quavlo_error* error, Pass pass) {
    // The queue holds the events of one call: a host without a callback should take them all
    // before it plays on.
    sink.NewPass();
    const quavlo_status status = Guard(error, [&] {
      pass();
      // Play goes on: the pass's events are delivered and no end event is due yet.
      if (!session->run.ended()) return QUAVLO_OK;
      const quavlo::PlayEnd& end = session->run.end();
      // Play refuses to run once play has ended, so this end event is sent once in a session. It
      // goes out before the error is made, so the host sees it for a failing song as well.
      sink.End(end);
      if (end.kind != quavlo::EndKind::kFailure) return QUAVLO_OK;
      // Only a failure of the song becomes an error; a limit, a stop or a tempo end is a normal
      // result that quavlo_player_end reports.
      return SongFailure(error, data->bytes, &data->song, end.detail, end.reason, end.place);
    });
    // Running out of memory or an internal error can leave the pass half done. A song whose play
    // ended in a failure needs no mark, as the check for an ended play refuses the next call.
    if (status != QUAVLO_OK && status != QUAVLO_ERROR_SONG) broken = true;
    return status;
  }
};

// The result of a check together with its C views, whose messages point into result.records. The
// two must stay in one object, and result must not change after the views are made.
struct quavlo_check {
  quavlo::CheckResult result;
  std::vector<quavlo_diagnostic> diagnostics;
};

namespace {

// The status of a call that played passes; the player is gone when its callback freed it.
quavlo_status AfterPlay(quavlo_player* player, quavlo_status status, quavlo_error* error) {
  // While playing is still set, this is a refused call made from inside the callback, and the
  // outer call still uses the player. If a callback frees the player and then tries a step, that
  // step returns its status here and the outer call does the delete.
  if (player->playing || !player->freeing) return status;
  // After this the host's pointer is dead, which the state error in place of the pass's own status
  // tells it.
  delete player;
  return Fail(error, QUAVLO_ERROR_STATE, "the player's own callback freed it");
}

}  // namespace

extern "C" {

// Two levels are needed: # does not expand its argument, so one level alone would give the macro's
// name as text. The outer macro expands it first and the inner one quotes the number.
#define QUAVLO_TEXT_OF(x) #x
#define QUAVLO_TEXT(x) QUAVLO_TEXT_OF(x)

const char* quavlo_version(void) {
  // The quoted numbers and dots are joined when compiling, so the text is a constant that the
  // caller does not free; 1, 4 and 2 would give "1.4.2".
  return QUAVLO_TEXT(QUAVLO_VERSION_MAJOR) "." QUAVLO_TEXT(QUAVLO_VERSION_MINOR) "." QUAVLO_TEXT(
      QUAVLO_VERSION_PATCH);
}

int quavlo_version_number(void) {
  return QUAVLO_VERSION_NUMBER;
}

int quavlo_has_synth(void) {
#if defined(QUAVLO_LOADS_FLUIDSYNTH)
  // The first call loads the library, so it can take noticeably longer than later ones, and the
  // answer depends on what the host's system has installed.
  return quavlo::FluidSynthLoads() ? 1 : 0;
#elif defined(QUAVLO_WITH_SYNTH)
  return 1;
#else
  return 0;
#endif
}

const char* quavlo_status_name(quavlo_status status) {
  // Switched on the raw value, so an int outside the enum gets a name as well. The names are
  // constants and need no freeing.
  switch (RawOf(status)) {
    case QUAVLO_OK:
      return "ok";
    case QUAVLO_ERROR_SONG:
      return "song error";
    case QUAVLO_ERROR_ARGUMENT:
      return "bad argument";
    case QUAVLO_ERROR_STATE:
      return "play has ended";
    case QUAVLO_ERROR_MEMORY:
      return "out of memory";
    case QUAVLO_ERROR_UNSUPPORTED:
      return "not supported by this build";
    case QUAVLO_ERROR_RENDER:
      return "render error";
    case QUAVLO_ERROR_INTERNAL:
      return "internal error";
    case QUAVLO_ERROR_WRITE:
      return "write error";
    default:
      return "unknown status";
  }
}

quavlo_status quavlo_song_load(const void* bytes, size_t size, quavlo_song** song,
                               quavlo_error* error) {
  // Clearing the error and checking the arguments is left to the call behind it.
  return quavlo_song_load_encoded(bytes, size, QUAVLO_ENCODING_AUTO, song, error);
}

quavlo_status quavlo_song_load_encoded(const void* bytes, size_t size, quavlo_encoding encoding,
                                       quavlo_song** song, quavlo_error* error) {
  ClearError(error);
  if (!song) return NullArgument(error, "song");
  *song = nullptr;
  // Null bytes are accepted with a size of 0: that is an empty file, and the loader decides what
  // it makes of it.
  if (!bytes && size > 0) return NullArgument(error, "bytes");
  const std::optional<quavlo::FileEncoding> read = EncodingOf(RawOf(encoding));
  if (!read) return UnknownEncoding(error, encoding);
  return Guard(error, [&] {
    auto data = std::make_shared<SongData>();
    // A null pointer is replaced by "" for the empty file, so no string is built from null.
    const std::string_view file(size > 0 ? static_cast<const char*>(bytes) : "", size);
    // Declared outside the try, so that the handler can still use the decoded text to turn a song
    // place into a line and column.
    quavlo::LoadedFile loaded;
    try {
      quavlo::DecodeAndLoad(std::string(file), *read, loaded);
    } catch (const quavlo::FileTextError&) {
      // Passed on to Guard, which fills in the line and column. This handler stands first so that
      // such an error does not reach the one for SongError.
      throw;  // placed by line and column
    } catch (const quavlo::SongError& e) {
      // No song exists yet, so the place is found from the text alone. An error without a place
      // gives its whole description as the reason too.
      return SongFailure(error, loaded.text, nullptr, e.Describe(),
                         e.HasPlace() ? e.reason() : e.Describe(), e.place());
    }
    data->bytes = std::move(loaded.text);
    data->song = std::move(loaded.song);
    data->fileWarnings = std::move(loaded.warnings);
    auto handle = std::make_unique<quavlo_song>();
    // The warnings have reached their final home in data, so views can be made now. Moving the
    // shared pointer below does not move what it points to.
    for (const Diagnostic& r : data->fileWarnings) handle->fileWarnings.push_back(DiagnosticOf(r));
    handle->data = std::move(data);
    *song = handle.release();
    return QUAVLO_OK;
  });
}

void quavlo_song_free(quavlo_song* song) {
  // Deleting null does nothing. The diagnostics and their texts go with the handle unless a player
  // or renderer still shares the data; a host should not keep pointers to them.
  delete song;
}

const char* quavlo_song_title(const quavlo_song* song) {
  // The text belongs to the song and is not to be freed. A missing song gives "" rather than null.
  return song ? song->data->song.title.c_str() : "";
}

int quavlo_song_section_count(const quavlo_song* song) {
  // Sections count from 0, so a last section of 3 means 4 sections.
  return song ? song->data->song.lastSection + 1 : 0;
}

size_t quavlo_song_warning_count(const quavlo_song* song) {
  if (!song) return 0;
  try {
    // Finding the warnings fills a cache and does not change the song as the host sees it, so the
    // call takes a const handle. The once flag inside keeps concurrent callers in order.
    const_cast<quavlo_song*>(song)->FindWarnings();
  } catch (...) {
    return 0;  // out of memory: no warnings rather than none of the song
  }
  return song->warnings.size();
}

const quavlo_diagnostic* quavlo_song_warning(const quavlo_song* song, size_t index) {
  // Asking for the count also builds the list, so this works as the first question. A null song
  // counts 0, which refuses every index before song is used.
  if (index >= quavlo_song_warning_count(song)) return nullptr;
  return &song->warnings[index];
}

size_t quavlo_song_file_warning_count(const quavlo_song* song) {
  return song ? song->fileWarnings.size() : 0;
}

const quavlo_diagnostic* quavlo_song_file_warning(const quavlo_song* song, size_t index) {
  // The list was filled at load, so unlike quavlo_song_warning this does no work at the first
  // call. A null song counts 0 here too.
  if (index >= quavlo_song_file_warning_count(song)) return nullptr;
  return &song->fileWarnings[index];
}

size_t quavlo_error_lines(const quavlo_song* song, const quavlo_error* error,
                          const char* shown_path, char* buffer, size_t size) {
  if (!error) return 0;
  try {
    // The path is only shown in the lines; it opens no file.
    const std::string path = shown_path ? shown_path : "song";
    const Place place{error->section, error->voice, error->offset};
    const std::string reason(TextIn(error->reason));
    // With the song and a song place, the file place is worked out anew from the bytes and the
    // cause is added. Otherwise the error's own line and column are used. If there is a song place
    // but no song to look in, the message is shown, since the place itself is not passed on.
    const std::string lines =
        song && place.section >= 0
            ? quavlo::FailureLines(song->data->bytes, path, place, reason, -1, -1,
                                   quavlo::FailureCause(song->data->song, place))
            : quavlo::FailureLines(
                  {}, path, {}, place.section >= 0 ? std::string(TextIn(error->message)) : reason,
                  error->line, error->column);
    return CountedCopy(lines, buffer, size);
  } catch (...) {
    // Describing the failure can itself run out of memory; the buffer then gets an empty text and
    // the result is 0.
    return CountedCopy({}, buffer, size);
  }
}

void quavlo_play_options_init(quavlo_play_options* options) {
  if (!options) return;
  // TakeSized reads this to learn which fields the caller's struct has, so a caller must run this
  // before it sets its own values.
  options->size = sizeof(quavlo_play_options);
  // -1 and not 0, because 0 is a section of its own.
  options->from_section = -1;
  options->to_section = -1;
  options->mute = 0;
  options->solo = 0;
  options->tick_limit = 0;
}

quavlo_status quavlo_player_new(const quavlo_song* song, const quavlo_play_options* options,
                                quavlo_player** player, quavlo_error* error) {
  ClearError(error);
  // The output pointer is checked first, so it can be set to null before anything else fails;
  // after an error the caller does not hold a stray handle.
  if (!player) return NullArgument(error, "player");
  *player = nullptr;
  if (!song) return NullArgument(error, "song");
  return Guard(error, [&] {
    quavlo::PlayOptions o;
    // Controls has filled the error already, so its status is passed on as it is.
    if (const quavlo_status s = Controls(song, options, o, error); s != QUAVLO_OK) return s;
    *player = new quavlo_player(song->data, o);
    return QUAVLO_OK;
  });
}

void quavlo_player_free(quavlo_player* player) {
  if (player && player->playing) {
    // From its own callback: the call that plays goes on using the player until it returns.
    player->freeing = true;
    // The host may drop what its callback works on right after this call, so the callback is not
    // called again. Discarding is set with it, since events without a callback would otherwise
    // pile up in the queue for the rest of the pass.
    player->sink.SetCallback(nullptr, nullptr);
    player->sink.SetDiscarding(true);
    return;
  }
  delete player;
}

void quavlo_player_set_callback(quavlo_player* player, quavlo_event_callback callback, void* user) {
  // With a null callback the events go to the queue for quavlo_player_next_event.
  if (player) player->sink.SetCallback(callback, user);
}

quavlo_status quavlo_player_step(quavlo_player* player, quavlo_error* error) {
  ClearError(error);
  if (!player) return NullArgument(error, "player");
  // Play has returned before AfterPlay looks at the player, so the flags it reads are those the
  // callback left. The player may be gone afterwards and must not be used here again.
  return AfterPlay(player, player->Play(error, [&] { player->session->run.Step(); }), error);
}

quavlo_status quavlo_player_run(quavlo_player* player, quavlo_error* error) {
  ClearError(error);
  if (!player) return NullArgument(error, "player");
  // Play would refuse this as well, but only after discarding had been switched; the nested call
  // would then switch it off under the outer run.
  if (player->playing) return CalledBack(error);
  // One guarded loop rather than a step call a pass: a pass of a few voices takes less time
  // than the step's own bookkeeping.
  player->sink.SetDiscarding(true);
  // Without a callback the end event is dropped with the rest, so a host learns how play ended
  // from the status and quavlo_player_end.
  const quavlo_status s = player->Play(error, [&] { player->session->run.Run(); });
  // Before AfterPlay, which may delete the player. A later step then queues its events again.
  player->sink.SetDiscarding(false);
  return AfterPlay(player, s, error);
}

quavlo_status quavlo_player_stop(quavlo_player* player, quavlo_error* error) {
  ClearError(error);
  if (!player) return NullArgument(error, "player");
  if (player->playing) return CalledBack(error);
  // Stopping a play that is over is no error, unlike a step on it, so a host can stop without
  // asking first.
  if (player->session->run.ended()) return QUAVLO_OK;
  // The stop goes through Play like a pass, so the end event reaches the callback or the queue.
  return AfterPlay(player, player->Play(error, [&] { player->session->run.Stop(); }), error);
}

quavlo_status quavlo_player_seek_section(quavlo_player* player, int section, quavlo_error* error) {
  ClearError(error);
  if (!player) return NullArgument(error, "player");
  if (player->playing) return CalledBack(error);
  return Guard(error, [&] {
    // The seek is tried on a copy: a section that is refused leaves the player's options and its
    // session as they were.
    quavlo::PlayOptions o = player->options;
    o.fromSection = section;
    o.names.from = "section";  // the seek's own argument
    if (std::string bad = quavlo::ControlsError(player->data->song, o); !bad.empty()) {
      return Fail(error, QUAVLO_ERROR_ARGUMENT, bad);
    }
    player->sink.NewPass();  // the events of the last pass are not taken now
    player->options = o;
    // Called after the options are stored, because Start reads them from the player. Voices' state
    // and the time begin anew with the session.
    player->Start();
    return QUAVLO_OK;
  });
}

int quavlo_player_next_event(quavlo_player* player, quavlo_event* event) {
  if (!player || !event) return 0;
  // The event struct is copied to the caller, but its text stays with the sink until the next
  // event is taken.
  return player->sink.Next(event) ? 1 : 0;
}

int64_t quavlo_player_pass(const quavlo_player* player) {
  // Below 0 also before the first pass, so -1 does not by itself mean a missing player.
  return player ? player->session->run.pass() : -1;
}

int64_t quavlo_player_time_ms(const quavlo_player* player) {
  return player ? player->session->run.ms() : 0;
}

int64_t quavlo_player_tick_period_ms(const quavlo_player* player) {
  if (!player) return 0;
  // Before the first pass the state's tempo is not asked, and 60 is taken in its place.
  const std::int32_t tempo =
      player->session->run.pass() < 0 ? 60 : player->session->state.player.tempo;
  // A tempo of 0 or less has no period; 0 is returned instead of passing it on.
  return tempo > 0 ? quavlo::TickPeriodMs(tempo) : 0;
}

int quavlo_player_section(const quavlo_player* player) {
  // The braces allow only a widening to int, so a change of the field to a wider type would stop
  // the build here.
  return player ? int{player->session->state.player.currentSection} : 0;
}

// Gives 1 with the voice's line and column, 2 when the place is an inserted one, and 0 when there
// is none. On 0 the caller's line and column are left as they were.
int quavlo_player_voice_place(quavlo_player* player, int voice, int* line, int* column) {
  if (!player || voice < 0 || voice >= quavlo::kVoices || !line || !column) return 0;
  try {
    const int section = player->session->state.player.currentSection;
    const auto v = static_cast<std::size_t>(voice);
    // A voice that is done with the current section reads nothing there any more, so it has no
    // place to show.
    if (player->session->state.voiceDone[static_cast<std::size_t>(section)][v]) return 0;
    const int pos = player->session->state.voices[v].pos;
    // Making the map takes a walk over the file, so it is kept. It depends on the song's data
    // alone, which a seek does not change, so it serves later sessions too.
    if (!player->places) {
      player->places =
          std::make_unique<quavlo::SourceMap>(player->data->bytes, &player->data->song);
    }
    const quavlo::FilePlace f = player->places->Find({section, voice, pos});
    if (f.line <= 0) return 0;
    *line = f.line;
    *column = f.column;
    return f.inserted ? 2 : 1;
  } catch (...) {
    // Building the map can run out of memory; the host then sees no place, and a later call tries
    // again.
    return 0;
  }
}

quavlo_end_kind quavlo_player_end(const quavlo_player* player) {
  // NONE means that play still goes on, or that there is no player.
  if (!player || !player->session->run.ended()) return QUAVLO_END_NONE;
  return EndKindOf(player->session->run.end().kind);
}

const char* quavlo_end_kind_name(quavlo_end_kind kind) {
  const long long raw = RawOf(kind);
  // Tested first, because EndKindOf would turn it into finished.
  if (raw == QUAVLO_END_NONE) return "none";
  const std::optional<quavlo::EndKind> known = EndKindOf(raw);
  return known ? quavlo::EndKindName(*known) : "unknown";
}

size_t quavlo_trace_line(const quavlo_event* event, char* buffer, size_t size) {
  if (!event) return 0;
  const long long kind = RawOf(event->kind);
  // The common case is written straight into the caller's buffer, with no string made. It needs
  // the full room for a line; with less room, or no buffer, the slower way below cuts or counts
  // instead.
  if (kind == QUAVLO_EVENT_MESSAGE && buffer && size >= quavlo::kTraceLineRoom) {
    return quavlo::WriteTraceLine({event->pass, event->ms}, event->status, event->data1,
                                  event->data2, buffer);
  }
  try {
    const quavlo::Stamp at{event->pass, event->ms, event->voice};
    // A null text counts as empty whatever text_size says, so the size is not trusted without a
    // pointer.
    const std::string_view text(event->text ? event->text : "", event->text ? event->text_size : 0);
    std::string line;
    switch (kind) {
      case QUAVLO_EVENT_MESSAGE:
        // The reverse of the unpacking in EventSink: 144, 60 and 127 give 144 + 15360 + 8323072 =
        // 8338576, which is 0x7F3C90.
        line = quavlo::TraceLine(at, event->status + event->data1 * 256 + event->data2 * 65536);
        break;
      case QUAVLO_EVENT_TEXT:
        line = quavlo::MessageLine(at, text);
        break;
      case QUAVLO_EVENT_END:
        // An end outside the enum leaves the line empty, so the result is 0 rather than a made-up
        // line.
        if (const std::optional<quavlo::EndKind> end = EndKindOf(RawOf(event->end))) {
          line = quavlo::EndLine(quavlo::PlayEnd{*end, std::string(text), at});
        }
        break;
      default:
        break;
    }
    return CountedCopy(line, buffer, size);
  } catch (...) {
    return CountedCopy({}, buffer, size);
  }
}

}  // extern "C"

namespace {

// The song played offline with the controls into sink; a failure of the song is an error with
// its place.
quavlo_status PlayInto(const quavlo_song* song, const quavlo_play_options* options,
                       quavlo_output** output, quavlo::OfflineSink& sink, quavlo::Recording& rec,
                       quavlo_error* error) {
  // The output is not filled here, only checked and set to null, so that it is null after any
  // later failure. A caller with no output of its own passes a dummy.
  if (!output) return NullArgument(error, "output");
  *output = nullptr;
  if (!song) return NullArgument(error, "song");
  quavlo::PlayOptions o;
  if (const quavlo_status s = Controls(song, options, o, error); s != QUAVLO_OK) return s;
  // The messages go to sink, the summary of the play to rec. Both are needed afterwards: rec says
  // how and when the play ended.
  quavlo::PlayOffline(song->data->song, o, sink, rec);
  // Other ends, such as a limit, count as success, and the output made later reports them in its
  // end and bound.
  if (rec.end.kind == quavlo::EndKind::kFailure) {
    return SongFailure(error, song->data->bytes, &song->data->song, rec.end.detail, rec.end.reason,
                       rec.end.place);
  }
  return QUAVLO_OK;
}

// The song recorded offline with the controls.
quavlo_status Record(const quavlo_song* song, const quavlo_play_options* options,
                     quavlo_output** output, quavlo::Recording& rec, quavlo_error* error) {
  // The recorder writes into the caller's rec, which also takes the summary, so rec holds the
  // whole play when this returns.
  quavlo::OfflineRecorder recorder(rec);
  return PlayInto(song, options, output, recorder, rec, error);
}

// A new output of size bytes, owned by the C side (malloc), for the recording; fill(data)
// writes the bytes.
template <typename Fill>
quavlo_status MakeOutputWith(const quavlo::Recording& rec, std::size_t size, std::size_t leftOut,
                             Fill fill, quavlo_output** output, quavlo_error* error) {
  // Both texts are made before the first malloc: building them can throw, and the blocks below are
  // held by plain pointers that no destructor would free.
  const std::string bound = quavlo::DescribeBound(rec.bound);
  const std::string boxes = quavlo::DescribeBoxesLeftOut(rec);
  // Zeroed, so fields that only some tools fill, such as frames or between_ticks, read 0 for the
  // others.
  auto* out = static_cast<quavlo_output*>(std::calloc(1, sizeof(quavlo_output)));
  // malloc(0) may return null without having failed, so at least one byte is asked for and null
  // means out of memory.
  auto* data = static_cast<unsigned char*>(std::malloc(size > 0 ? size : 1));
  auto* boundText = static_cast<char*>(std::malloc(bound.size() + 1));
  auto* boxesText = static_cast<char*>(std::malloc(boxes.size() + 1));
  // free accepts null, so one branch cleans up whichever of the four blocks were made.
  if (!out || !data || !boundText || !boxesText) {
    std::free(out);
    std::free(data);
    std::free(boundText);
    std::free(boxesText);
    return Fail(error, QUAVLO_ERROR_MEMORY, "out of memory");
  }
  // fill must write exactly size bytes and must not throw, as nothing would release the blocks.
  fill(data);
  // The extra byte takes the NUL along.
  std::memcpy(boundText, bound.c_str(), bound.size() + 1);
  std::memcpy(boxesText, boxes.c_str(), boxes.size() + 1);
  out->data = data;
  out->size = size;
  out->end = EndKindOf(rec.end.kind);
  out->bound = boundText;
  out->boxes_left_out = boxesText;
  out->left_out = leftOut;
  *output = out;
  return QUAVLO_OK;
}

quavlo_status MakeOutput(const quavlo::Recording& rec, const void* bytes, std::size_t size,
                         std::size_t leftOut, quavlo_output** output, quavlo_error* error) {
  return MakeOutputWith(
      rec, size, leftOut, [&](unsigned char* data) { std::memcpy(data, bytes, size); }, output,
      error);
}

// The bytes an offline tool made of a recording.
struct Made {
  std::string bytes;
  // What the tool could not carry over; it becomes left_out in the output.
  std::size_t leftOut = 0;
};

// An offline tool: the song recorded with the controls, then make(recording) as the output.
template <typename Make>
quavlo_status Offline(const quavlo_song* song, const quavlo_play_options* options,
                      quavlo_output** output, quavlo_error* error, Make make) {
  ClearError(error);
  return Guard(error, [&] {
    quavlo::Recording rec;
    if (const quavlo_status s = Record(song, options, output, rec, error); s != QUAVLO_OK) {
      return s;
    }
    // The bytes are copied into the C output while made is alive; its own string goes when this
    // returns.
    const Made made = make(rec);
    return MakeOutput(rec, made.bytes.data(), made.bytes.size(), made.leftOut, output, error);
  });
}

}  // namespace

extern "C" {

void quavlo_output_free(quavlo_output* output) {
  if (!output) return;
  // Matches the malloc and calloc of MakeOutputWith. Data may be null, as after
  // quavlo_export_smf_write, and free allows that.
  std::free(output->data);
  std::free(const_cast<char*>(output->bound));
  std::free(const_cast<char*>(output->boxes_left_out));
  std::free(output);
}

void quavlo_smf_settings_init(quavlo_smf_settings* settings) {
  if (!settings) return;
  // The defaults are read from the core's own struct, so the C side cannot drift away from them.
  const quavlo::SmfSettings defaults;
  settings->size = sizeof(quavlo_smf_settings);
  settings->format = defaults.format;
  settings->division = defaults.division;
  settings->beat = defaults.beat;
  settings->time_numerator = defaults.timeNumerator;
  settings->time_denominator = defaults.timeDenominator;
}

}  // extern "C"

// Outside extern "C": a function of C linkage keeps its name global even in an unnamed
// namespace, and this one must not leave the library.
namespace {

// The settings of an export, the fields the caller's struct has; the rest keep their defaults.
quavlo_status SmfSettingsOf(const quavlo_smf_settings* settings, quavlo::SmfSettings& s,
                            quavlo_error* error) {
  // Without settings s keeps its defaults and still passes through the checks below.
  if (settings) {
    // A field counts as present when the caller's struct reaches its end: with a 4-byte int, a
    // field at offset 16 needs a size of 20, and a size of 16 leaves it out. This holds for int
    // fields only.
    auto has = [&](std::size_t offset) { return settings->size >= offset + sizeof(int); };
    if (settings->size < sizeof(std::size_t)) {
      return Fail(error, QUAVLO_ERROR_ARGUMENT,
                  "settings->size is not set (quavlo_smf_settings_init sets it)");
    }
    if (has(offsetof(quavlo_smf_settings, format))) s.format = settings->format;
    // Read before the beat, which falls back on it: a division of 480 from a struct without a beat
    // field gives a beat of 480.
    if (has(offsetof(quavlo_smf_settings, division))) s.division = settings->division;
    // An older caller's division without a beat keeps one MIDI tick a tick of play.
    if (has(offsetof(quavlo_smf_settings, beat))) {
      s.beat = settings->beat;
    } else {
      s.beat = s.division;
    }
    if (has(offsetof(quavlo_smf_settings, time_numerator))) {
      s.timeNumerator = settings->time_numerator;
    }
    if (has(offsetof(quavlo_smf_settings, time_denominator))) {
      s.timeDenominator = settings->time_denominator;
    }
  }
  // 0 passes here and means that the beat is to be found from the play.
  if (s.beat < 0 || s.beat > quavlo::kSmfMostDivision) {
    return Fail(error, QUAVLO_ERROR_ARGUMENT,
                "beat " + std::to_string(s.beat) + " is outside 1 to 32767 (0: found)");
  }
  // A power of two shares no bit with the number below it: 8 & 7 is 0 and passes, 6 & 5 is 4 and
  // is refused. 0 would pass that test too, so the lower bound is checked as well.
  if (s.timeNumerator < 0 || s.timeNumerator > 255 ||
      (s.timeDenominator & (s.timeDenominator - 1)) != 0 || s.timeDenominator < 1 ||
      s.timeDenominator > 32) {
    return Fail(error, QUAVLO_ERROR_ARGUMENT,
                "time signature " + std::to_string(s.timeNumerator) + "/" +
                    std::to_string(s.timeDenominator) +
                    " is not 1 to 255 beats a bar of 1, 2, 4, 8, 16 or 32");
  }
  if (s.format != 0 && s.format != 1) {
    return Fail(error, QUAVLO_ERROR_ARGUMENT,
                "format " + std::to_string(s.format) + " is not 0 or 1");
  }
  // 0 passes and leaves the choice of the division to the encoder.
  if (s.division < 0 || s.division > quavlo::kSmfMostDivision) {
    return Fail(error, QUAVLO_ERROR_ARGUMENT,
                "division " + std::to_string(s.division) + " is outside 1 to 32767 (0: chosen)");
  }
  return QUAVLO_OK;
}

}  // namespace

extern "C" {

quavlo_status quavlo_export_smf_ex(const quavlo_song* song, const quavlo_play_options* options,
                                   const quavlo_smf_settings* settings, quavlo_output** output,
                                   quavlo_error* error) {
  ClearError(error);
  quavlo::SmfSettings s;
  // The settings are checked before any play, so a bad value costs no time. The Guard is for the
  // messages, which allocate.
  if (const quavlo_status st = Guard(error, [&] { return SmfSettingsOf(settings, s, error); });
      st != QUAVLO_OK) {
    return st;
  }
  return Guard(error, [&] {
    quavlo::Recording rec;  // the summary: the encoder holds the messages
    // A division alone does not say how long a beat is. The song is then played twice: with
    // division 0 the encoder finds the beat, and the second play encodes with the caller's
    // division and that beat.
    if (s.division > 0 && s.beat <= 0) {
      // The beat of the division, found by a play before, as it is without one.
      quavlo::SmfSettings probe = s;
      probe.division = 0;
      // The song may still be null at this point; PlayInto reports that, so only the title has to
      // step round it.
      quavlo::SmfEncoder find(probe, song ? std::string_view(song->data->song.title) : "");
      if (const quavlo_status st = PlayInto(song, options, output, find, rec, error);
          st != QUAVLO_OK) {
        return st;
      }
      // Finish needs the time at which play ended, so it comes after the play and before the
      // results are read. A text in return is the reason why the settings do not suit this song.
      if (std::string bad = find.Finish(rec.end.at.ms); !bad.empty()) {
        return Fail(error, QUAVLO_ERROR_ARGUMENT, bad);
      }
      s.beat = find.beat();
      // The second play must start from an empty summary, not add to that of the first.
      rec = quavlo::Recording{};
    }
    quavlo::SmfEncoder smf(s, song ? std::string_view(song->data->song.title) : "");
    if (const quavlo_status st = PlayInto(song, options, output, smf, rec, error);
        st != QUAVLO_OK) {
      return st;
    }
    if (std::string bad = smf.Finish(rec.end.at.ms); !bad.empty()) {
      return Fail(error, QUAVLO_ERROR_ARGUMENT, bad);
    }
    // The size is known once Finish has run, so the output is allocated to fit and the encoder
    // moves its bytes straight into it without a second buffer.
    const quavlo_status st = MakeOutputWith(
        rec, smf.size(), smf.dropped(),
        [&](unsigned char* data) { smf.MoveTo(reinterpret_cast<char*>(data)); }, output, error);
    // These fields exist only once the output does; on any other status *output is still null.
    if (st == QUAVLO_OK) {
      (*output)->between_ticks = smf.betweenTicks();
      (*output)->exact_division_step = smf.exactDivisionStep();
    }
    return st;
  });
}

quavlo_status quavlo_export_smf(const quavlo_song* song, const quavlo_play_options* options,
                                quavlo_output** output, quavlo_error* error) {
  // Null settings stand for the defaults.
  return quavlo_export_smf_ex(song, options, nullptr, output, error);
}

quavlo_status quavlo_export_smf_write(const quavlo_song* song, const quavlo_play_options* options,
                                      const quavlo_smf_settings* settings,
                                      quavlo_write_at_callback write, void* user,
                                      quavlo_output** output, quavlo_error* error) {
  ClearError(error);
  quavlo::SmfSettings s;
  if (const quavlo_status st = Guard(error, [&] { return SmfSettingsOf(settings, s, error); });
      st != QUAVLO_OK) {
    return st;
  }
  if (!write) return NullArgument(error, "write");
  return Guard(error, [&] {
    if (!output) return NullArgument(error, "output");
    *output = nullptr;
    if (!song) return NullArgument(error, "song");
    quavlo::PlayOptions o;
    if (const quavlo_status st = Controls(song, options, o, error); st != QUAVLO_OK) return st;
    // The song is encoded while it plays and the bytes are handed out in pieces, each with its
    // offset in the file. The host must put a piece at that offset and not simply append it. A
    // result of 0 from the callback means that it was written.
    const quavlo::SmfStream smf = quavlo::StreamSmf(
        song->data->song, o, s, [&](std::size_t at, const char* bytes, std::size_t n) {
          return write(user, at, bytes, n) == 0;
        });
    const quavlo::Recording& rec = smf.summary;
    // Checked in this order, so a song that fails is reported with its place even when a write
    // failed as well.
    if (rec.end.kind == quavlo::EndKind::kFailure) {
      return SongFailure(error, song->data->bytes, &song->data->song, rec.end.detail,
                         rec.end.reason, rec.end.place);
    }
    if (!smf.error.empty()) return Fail(error, QUAVLO_ERROR_ARGUMENT, smf.error);
    if (smf.writeFailed) return Fail(error, QUAVLO_ERROR_WRITE, "the write callback failed");
    // Asked for 0 bytes, so the output carries the summary and its texts but no file.
    const quavlo_status st = MakeOutputWith(
        rec, 0, smf.dropped, [](unsigned char*) {}, output, error);
    if (st == QUAVLO_OK) {
      // The one-byte block made for size 0 is given back, and data becomes null to show that the
      // bytes went to the callback. The size is then the length of the file as written.
      std::free((*output)->data);
      (*output)->data = nullptr;
      (*output)->size = smf.size;
      (*output)->between_ticks = smf.betweenTicks;
      (*output)->exact_division_step = smf.exactDivisionStep;
    }
    return st;
  });
}

quavlo_status quavlo_roll_svg(const quavlo_song* song, const quavlo_play_options* options,
                              quavlo_output** output, quavlo_error* error) {
  return Offline(song, options, output, error, [](const quavlo::Recording& rec) {
    Made made;
    // The count of what the drawing leaves out is returned through the pointer and ends in the
    // output's left_out.
    made.bytes = quavlo::RenderPianoRoll(rec, &made.leftOut);
    return made;
  });
}

}  // extern "C"

namespace {

// Takes nothing: a play whose summary is all that is wanted.
class NoOfflineSink : public quavlo::OfflineSink {
 public:
  void Message(const quavlo::Stamp&, std::int32_t) override {}
  void Box(const quavlo::Stamp&, std::string_view) override {}
  void Section(int, std::int64_t) override {}
  void Tempo(std::int32_t, std::int64_t) override {}
};

}  // namespace

extern "C" {

quavlo_status quavlo_song_length_ms(const quavlo_song* song, const quavlo_play_options* options,
                                    int64_t* ms, quavlo_error* error) {
  ClearError(error);
  if (!ms) return NullArgument(error, "ms");
  *ms = -1;
  // A play cut off by one of the offline bounds has no known length: the status is still
  // QUAVLO_OK, and *ms is -1. Any failure leaves the -1 set above.
  return Guard(error, [&] {
    quavlo::Recording rec;  // the summary only
    NoOfflineSink none;
    // PlayInto insists on an output pointer; this one stays null, so there is nothing to free.
    quavlo_output* unused = nullptr;
    if (const quavlo_status st = PlayInto(song, options, &unused, none, rec, error);
        st != QUAVLO_OK) {
      return st;
    }
    *ms = rec.bound == quavlo::OfflineBound::kNone ? rec.end.at.ms : -1;
    return QUAVLO_OK;
  });
}

void quavlo_render_settings_init_size(quavlo_render_settings* settings, size_t size) {
  // With less room than the size field itself nothing can be set, and nothing is written.
  if (!settings || size < sizeof(std::size_t)) return;
  const quavlo::RenderSettings defaults;
  // A full struct of this library's layout is filled first and then copied as far as the caller's
  // reaches, so no field needs a test of its own.
  quavlo_render_settings all;
  // Records how many bytes are really set: a shorter struct keeps its own size, a longer one gets
  // the size known here, and TakeSized later reads no further than that.
  all.size = std::min(size, sizeof all);
  all.soundfont = nullptr;
  all.sample_rate = defaults.sampleRate;
  all.tail_seconds = defaults.tailSeconds;
  all.gain_db = defaults.gainDb;
  all.normalize = defaults.normalize ? 1 : 0;
  all.cores = defaults.jobs;
  all.soundfont_handle = nullptr;
  // Only the bytes the caller's struct has.
  std::memcpy(settings, &all, all.size);
}

// A host built against 0.2.0's header, whose struct ends before gain_db.
void(quavlo_render_settings_init)(quavlo_render_settings* settings) {
  // Writes the fields in front of gain_db alone; the size stored says so, and the later fields
  // then take their defaults when the settings are read.
  quavlo_render_settings_init_size(settings, offsetof(quavlo_render_settings, gain_db));
}

}  // extern "C"

// A soundfont's bytes, shared: render settings take a share of them in RenderSettingsOf, so the
// same bytes serve several renders without a copy.
struct quavlo_soundfont {
  std::shared_ptr<const quavlo::SoundfontBytes> font;
};

namespace {

// A soundfont handle of the bytes, checked.
quavlo_status MakeSoundfont(std::string bytes, const std::string& notOne,
                            quavlo_soundfont** soundfont, quavlo_error* error) {
  // Checked while the bytes are still here, before they are moved. notOne is the message for the
  // caller, who knows whether they came from a file or from memory.
  if (!quavlo::LooksLikeSoundfont(bytes)) return Fail(error, QUAVLO_ERROR_RENDER, notOne);
  auto font = std::make_shared<quavlo::SoundfontBytes>();
  font->bytes = std::move(bytes);
  *soundfont = new quavlo_soundfont{std::move(font)};
  return QUAVLO_OK;
}

}  // namespace

extern "C" {

quavlo_status quavlo_soundfont_load(const char* path, quavlo_soundfont** soundfont,
                                    quavlo_error* error) {
  ClearError(error);
  if (!soundfont) return NullArgument(error, "soundfont");
  *soundfont = nullptr;
  if (!path) return NullArgument(error, "path");
  return Guard(error, [&] {
    // The path is escaped because it goes into an error message, where control characters would
    // spoil the text.
    const std::string shown = "the soundfont " + quavlo::EscapeUtf8(path);
    // Closes the file on each way out, also when appending runs out of memory. For a failed open
    // the pointer is null and fclose is not called.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), &std::fclose);
    if (!file) return Fail(error, QUAVLO_ERROR_RENDER, "cannot read " + shown);
    std::string bytes;
    char block[65536];
    std::size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, file.get())) > 0) bytes.append(block, n);
    // fread gives 0 both at the end of the file and on an error, so this tells a complete read
    // from one that broke off.
    if (std::ferror(file.get())) return Fail(error, QUAVLO_ERROR_RENDER, "cannot read " + shown);
    return MakeSoundfont(std::move(bytes), shown + " is not a SoundFont 2 file", soundfont, error);
  });
}

quavlo_status quavlo_soundfont_from_memory(const void* bytes, size_t size,
                                           quavlo_soundfont** soundfont, quavlo_error* error) {
  ClearError(error);
  if (!soundfont) return NullArgument(error, "soundfont");
  *soundfont = nullptr;
  if (!bytes && size > 0) return NullArgument(error, "bytes");
  return Guard(error, [&] {
    // The bytes are copied, so the caller may release its buffer after the call. An empty input
    // goes through the same check as any other.
    return MakeSoundfont(std::string(size > 0 ? static_cast<const char*>(bytes) : "", size),
                         "the bytes are not a SoundFont 2 file", soundfont, error);
  });
}

void quavlo_soundfont_free(quavlo_soundfont* soundfont) {
  // Gives up the handle's share; the bytes stay as long as another share exists.
  delete soundfont;
}

}  // extern "C"

namespace {

// The render settings of the C settings (NULL: the defaults), checked against the bounds of
// the program's --rate, --tail, --gain and --jobs.
[[maybe_unused]] quavlo_status RenderSettingsOf(const quavlo_render_settings* settings,
                                                quavlo::RenderSettings& s, quavlo_error* error) {
  // Null settings leave the defaults in s, which then pass the same checks below.
  if (settings) {
    quavlo_render_settings c;
    // Defaults first, then the fields that the caller's struct has, as for the play options.
    quavlo_render_settings_init(&c);
    if (!TakeSized(settings, c)) {
      return Fail(error, QUAVLO_ERROR_ARGUMENT,
                  "settings->size is not set (quavlo_render_settings_init sets it)");
    }
    // Null leaves the soundfont that s already names.
    if (c.soundfont) s.soundfont = c.soundfont;
    s.sampleRate = c.sample_rate;
    s.tailSeconds = c.tail_seconds;
    s.gainDb = c.gain_db;
    s.normalize = c.normalize != 0;
    if (c.cores < 0 || c.cores > 256) {
      return Fail(error, QUAVLO_ERROR_ARGUMENT,
                  "cores " + std::to_string(c.cores) + " is outside 0 to 256");
    }
    s.jobs = c.cores;
    // Copies the shared pointer and not the bytes, so s keeps the font alive by itself.
    if (c.soundfont_handle) s.soundfontBytes = c.soundfont_handle->font;
  }
  // The range alone is not enough: the rate must also be one that the resampler can make out of
  // 64000.
  if (s.sampleRate < 8000 || s.sampleRate > 96000 ||
      !quavlo::Resampler::Supports(64000, s.sampleRate)) {
    return Fail(error, QUAVLO_ERROR_ARGUMENT,
                "sample_rate " + std::to_string(s.sampleRate) +
                    " is not a rate such as 44100 or 48000 (8000 to 96000)");
  }
  // Written as the negation of the valid range so that a NaN is refused: its comparisons are all
  // false, and a plain test for outside would let it through. The gain below is tested in the same
  // way.
  if (!(s.tailSeconds >= 0 && s.tailSeconds <= 600)) {
    return Fail(error, QUAVLO_ERROR_ARGUMENT, "tail_seconds is outside 0 to 600");
  }
  if (!(s.gainDb >= -60 && s.gainDb <= 60)) {
    return Fail(error, QUAVLO_ERROR_ARGUMENT, "gain_db is outside -60 to 60");
  }
  return QUAVLO_OK;
}

}  // namespace

#ifdef QUAVLO_WITH_RENDERER
// A stream over a recording, with what it takes to make the recording again. Each seek records the
// play anew and restarts the stream; each read moves the window of events that the host may ask
// for.
struct quavlo_renderer {
  quavlo_renderer(const quavlo::RenderSettings& settings, quavlo::Recording rec,
                  std::shared_ptr<const SongData> d, const quavlo::PlayOptions& o)
      : stream(settings, std::move(rec)),
        sampleRate(settings.sampleRate),
        data(std::move(d)),
        options(o) {}
  quavlo::RenderStream stream;
  // Kept here for the conversions between milliseconds and frames.
  int sampleRate;
  std::shared_ptr<const SongData> data;
  quavlo::PlayOptions options;  // as made: a seek plays them again
  std::int64_t originMs = 0;    // the time of the play as made at which the stream starts
  // The messages and boxes that sound within the frames of the last read: [first, end) of
  // the recording's, from frame readFrom on.
  std::size_t messageFirst = 0;
  std::size_t messageEnd = 0;
  std::size_t boxFirst = 0;
  std::size_t boxEnd = 0;
  std::int64_t readFrom = 0;

  // The output frame of a time of the recording, as the render puts it.
  std::int64_t FrameOf(std::int64_t ms) const { return (ms * sampleRate + 500) / 1000; }

  // After a read from frame from: the events up to the frame reached (all that are left once
  // the render is over).
  void Took(std::int64_t from) {
    const quavlo::Recording& rec = stream.recording();
    // The position reached is not itself part of the read. At 44100 a message at 10 ms sits at
    // frame (10 * 44100 + 500) / 1000 = 441; a read that ends at position 441 leaves it to the
    // next one.
    const std::int64_t to = stream.position();
    // Events timed past the last frame would otherwise never be reached, so the read that
    // completes the render takes them.
    const bool over = to >= stream.frames();
    readFrom = from;
    // The new window starts where the last one ended, so no event is reported in two reads; a host
    // that does not ask after a read misses that window. The walk relies on the recording being in
    // order of time.
    messageFirst = messageEnd;
    while (messageEnd < rec.messages.size() &&
           (over || FrameOf(rec.messages[messageEnd].ms) < to)) {
      ++messageEnd;
    }
    boxFirst = boxEnd;
    while (boxEnd < rec.boxes.size() && (over || FrameOf(rec.boxes[boxEnd].ms) < to)) ++boxEnd;
  }
  // The indices belong to the recording that was replaced, so this must follow each restart of the
  // stream. The window is then empty until the next read.
  void Restarted() { messageFirst = messageEnd = boxFirst = boxEnd = 0; }

  // The play of the renderer's controls, or of them with another start section.
  quavlo::Recording Record(std::optional<int> fromSection) const {
    // Works on a copy, so the options as made stay what every later seek starts from.
    quavlo::PlayOptions o = options;
    if (fromSection) o.fromSection = fromSection;
    return quavlo::RecordSong(data->song, o);
  }
};
#else
// Empty but complete, so that quavlo_renderer_free can delete through the pointer in a build
// without the renderer.
struct quavlo_renderer {};
#endif

// The body of an accessor of a renderer: what expr gives for a renderer, 0 for none (and always
// 0 in a build without the built-in synth, where expr is left out).
#ifdef QUAVLO_WITH_RENDERER
#define QUAVLO_RENDERER_GIVES(expr) return renderer ? (expr) : 0
#else
#define QUAVLO_RENDERER_GIVES(expr) \
  (void)renderer;                   \
  return 0
#endif

extern "C" {

quavlo_status quavlo_render_pcm(const quavlo_song* song, const quavlo_play_options* options,
                                const quavlo_render_settings* settings, quavlo_output** output,
                                quavlo_error* error) {
  ClearError(error);
  // Done before the settings are checked, so *output is null after a failure there and in a build
  // without the synth.
  if (output) *output = nullptr;
#ifdef QUAVLO_WITH_SYNTH
  return Guard(error, [&] {
    quavlo::RenderSettings s;
    // Checked before the song is played, so a bad setting is reported without the wait.
    if (const quavlo_status st = RenderSettingsOf(settings, s, error); st != QUAVLO_OK) {
      return st;
    }
    quavlo::Recording rec;
    if (const quavlo_status st = Record(song, options, output, rec, error); st != QUAVLO_OK) {
      return st;
    }
    std::vector<std::int16_t> pcm;
    if (std::string bad = quavlo::RenderPcm(rec, s, pcm); !bad.empty()) {
      return Fail(error, QUAVLO_ERROR_RENDER, bad);
    }
    // Sizes are in bytes here, 2 for each sample. The samples are left and right in turn, so 88200
    // of them are 176400 bytes and 44100 frames.
    const quavlo_status st = MakeOutput(rec, pcm.data(), pcm.size() * sizeof(std::int16_t),
                                        quavlo::CountUncarried(rec), output, error);
    if (st == QUAVLO_OK) {
      (*output)->sample_rate = s.sampleRate;
      (*output)->frames = pcm.size() / 2;
    }
    return st;
  });
#else
  (void)song;
  (void)options;
  (void)settings;
  return Fail(error, QUAVLO_ERROR_UNSUPPORTED,
              "rendering needs the built-in synth, and this library was built without it");
#endif
}

quavlo_status quavlo_renderer_new(const quavlo_song* song, const quavlo_play_options* options,
                                  const quavlo_render_settings* settings,
                                  quavlo_renderer** renderer, quavlo_error* error) {
  ClearError(error);
  if (!renderer) return NullArgument(error, "renderer");
  *renderer = nullptr;
#ifdef QUAVLO_WITH_RENDERER
  return Guard(error, [&] {
    quavlo::RenderSettings s;
    if (const quavlo_status st = RenderSettingsOf(settings, s, error); st != QUAVLO_OK) {
      return st;
    }
    quavlo::Recording rec;
    // Record wants an output pointer; nothing is made through it, so it stays null.
    quavlo_output* unused = nullptr;
    if (const quavlo_status st = Record(song, options, &unused, rec, error); st != QUAVLO_OK) {
      return st;
    }
    quavlo::PlayOptions o;
    // Record read the same options but keeps them to itself; they are read again here because the
    // renderer stores them for its seeks.
    if (const quavlo_status st = Controls(song, options, o, error); st != QUAVLO_OK) return st;
    auto r = std::make_unique<quavlo_renderer>(s, std::move(rec), song->data, o);
    // The stream reports a failed start through error() and not by throwing, so it is asked before
    // the renderer is handed out. On failure r frees it.
    if (!r->stream.error().empty()) return Fail(error, QUAVLO_ERROR_RENDER, r->stream.error());
    *renderer = r.release();
    return QUAVLO_OK;
  });
#else
  (void)song;
  (void)options;
  (void)settings;
  return Fail(error, QUAVLO_ERROR_UNSUPPORTED,
              "rendering needs the built-in synth, and this library was built without it");
#endif
}

void quavlo_renderer_free(quavlo_renderer* renderer) {
  delete renderer;
}

size_t quavlo_renderer_read_float(quavlo_renderer* renderer, size_t frames, float* out) {
  if (!renderer || !out) return 0;
#ifdef QUAVLO_WITH_RENDERER
  // Taken before the read moves the position: Took needs the first frame of this read to place
  // events within it.
  const std::int64_t from = renderer->stream.position();
  const std::size_t n = renderer->stream.ReadFloat(out, frames);
  renderer->Took(from);
  // A short read near the end is filled up with silence, so the host can always play the whole
  // buffer: 200 of 512 frames leave out[400] to out[1023] to be zeroed. The buffer must hold 2 *
  // frames values.
  std::fill(out + 2 * n, out + 2 * frames, 0.0f);
  return n;
#else
  // Without the renderer the buffer is still set to silence, so the host does not play stray
  // memory.
  std::fill(out, out + 2 * frames, 0.0f);
  return 0;
#endif
}

size_t quavlo_renderer_read_s16(quavlo_renderer* renderer, size_t frames, int16_t* out) {
  if (!renderer || !out) return 0;
#ifdef QUAVLO_WITH_RENDERER
  // As in the float read, the start is noted first, the events are taken after, and what is left
  // of the buffer becomes silence.
  const std::int64_t from = renderer->stream.position();
  const std::size_t n = renderer->stream.ReadPcm16(out, frames);
  renderer->Took(from);
  std::fill(out + 2 * n, out + 2 * frames, std::int16_t{0});
  return n;
#else
  std::fill(out, out + 2 * frames, std::int16_t{0});
  return 0;
#endif
}

int64_t quavlo_renderer_frames(const quavlo_renderer* renderer) {
  QUAVLO_RENDERER_GIVES(renderer->stream.frames());
}

int64_t quavlo_renderer_position(const quavlo_renderer* renderer) {
  QUAVLO_RENDERER_GIVES(renderer->stream.position());
}

int64_t quavlo_renderer_position_ms(const quavlo_renderer* renderer) {
  // The stream counts from its own start, so a seek's origin is added: after a seek to 5000 ms,
  // frame 22050 at 44100 gives 5500.
  QUAVLO_RENDERER_GIVES(renderer->originMs +
                        renderer->stream.position() * 1000 / renderer->sampleRate);
}

int quavlo_renderer_section(const quavlo_renderer* renderer) {
  // Asked with the stream's own time and no origin, since the recording it looks in starts anew
  // with each seek.
  QUAVLO_RENDERER_GIVES(quavlo::SectionAt(
      renderer->stream.recording(), renderer->stream.position() * 1000 / renderer->sampleRate));
}

quavlo_status quavlo_renderer_seek_ms(quavlo_renderer* renderer, int64_t ms, quavlo_error* error) {
  ClearError(error);
  if (!renderer) return NullArgument(error, "renderer");
  if (ms < 0) return Fail(error, QUAVLO_ERROR_ARGUMENT, "ms " + std::to_string(ms) + " is below 0");
#ifdef QUAVLO_WITH_RENDERER
  return Guard(error, [&] {
    // Recorded again from the options as made, because the stream's own recording may begin
    // elsewhere after an earlier seek, and ms counts from the start of the whole play.
    const quavlo::Recording whole = renderer->Record(std::nullopt);
    // At 0 the whole recording serves as it is; otherwise the stream gets one that begins at ms.
    renderer->stream.Restart(ms == 0 ? whole : quavlo::ChaseFrom(whole, ms));
    // Set after the restart, so a failure while recording leaves the old origin with the old
    // stream.
    renderer->originMs = ms;
    renderer->Restarted();
    return QUAVLO_OK;
  });
#else
  return Fail(error, QUAVLO_ERROR_UNSUPPORTED,
              "rendering needs the built-in synth, and this library was built without it");
#endif
}

quavlo_status quavlo_renderer_seek_section(quavlo_renderer* renderer, int section,
                                           quavlo_error* error) {
  ClearError(error);
  if (!renderer) return NullArgument(error, "renderer");
#ifdef QUAVLO_WITH_RENDERER
  return Guard(error, [&] {
    // The section is checked on a copy; the renderer's own options keep their start section, so a
    // later seek by time still counts from the play as made.
    quavlo::PlayOptions o = renderer->options;
    o.fromSection = section;
    o.names.from = "section";  // the seek's own argument
    if (std::string bad = quavlo::ControlsError(renderer->data->song, o); !bad.empty()) {
      return Fail(error, QUAVLO_ERROR_ARGUMENT, bad);
    }
    // Where the section first starts in the play as made: the position goes on from there.
    const quavlo::Recording whole = renderer->Record(std::nullopt);
    // Stays 0 when the play as made never comes to the section. With sections 0, 1 and 0 starting
    // at 0, 8000 and 16000 ms, a seek to section 1 gets 8000, and one to section 0 gets the first
    // start, 0.
    std::int64_t origin = 0;
    for (const quavlo::RecordedMark& mark : whole.sections) {
      if (mark.value == section) {
        origin = mark.ms;
        break;
      }
    }
    // This is a play started at the section, not a piece cut from the whole one.
    renderer->stream.Restart(renderer->Record(section));
    renderer->originMs = origin;
    renderer->Restarted();
    return QUAVLO_OK;
  });
#else
  (void)section;
  return Fail(error, QUAVLO_ERROR_UNSUPPORTED,
              "rendering needs the built-in synth, and this library was built without it");
#endif
}

size_t quavlo_renderer_event_count(const quavlo_renderer* renderer) {
  // The window of the last read: 0 before the first read and right after a seek.
  QUAVLO_RENDERER_GIVES(renderer->messageEnd - renderer->messageFirst + renderer->boxEnd -
                        renderer->boxFirst);
}

int quavlo_renderer_event(const quavlo_renderer* renderer, size_t index, quavlo_event* event,
                          int64_t* frame) {
#ifdef QUAVLO_WITH_RENDERER
  if (!renderer || !event) return 0;
  // This bound is what ends the loop below: there is always one more event in the window for the
  // index that is left.
  if (index >= quavlo_renderer_event_count(renderer)) return 0;
  const quavlo::Recording& rec = renderer->stream.recording();
  // In the order of play: a box comes before the message it was recorded before.
  std::size_t m = renderer->messageFirst;
  std::size_t b = renderer->boxFirst;
  // Merges the two lists by walking from the window's start and counting index down, so the cost
  // grows with the index.
  for (;; --index) {
    // With messages from 4 on and a box recorded before 5, the order is message 4, the box,
    // message 5. Once the messages of the window are used up, the boxes that are left follow.
    const bool box =
        b < renderer->boxEnd && (m == renderer->messageEnd || rec.boxes[b].before <= m);
    if (index > 0) {
      box ? ++b : ++m;
      continue;
    }
    quavlo_event e{};
    e.end = QUAVLO_END_NONE;
    // A recording keeps no pass numbers, so an event from a renderer has none.
    e.pass = -1;
    e.text = "";
    std::int64_t ms = 0;
    if (box) {
      const quavlo::RecordedMark& mark = rec.boxes[b];
      e.kind = QUAVLO_EVENT_TEXT;
      e.voice = mark.value;
      // Points into the stream's recording, so it holds until a seek replaces that or the renderer
      // is freed.
      e.text = mark.text.c_str();
      e.text_size = mark.text.size();
      ms = mark.ms;
    } else {
      const quavlo::RecordedMessage& message = rec.messages[m];
      const auto u = static_cast<std::uint32_t>(message.packed);
      e.kind = QUAVLO_EVENT_MESSAGE;
      e.voice = message.voice;
      e.status = static_cast<std::uint8_t>(u & 0xFF);
      e.data1 = static_cast<std::uint8_t>((u >> 8) & 0xFF);
      e.data2 = static_cast<std::uint8_t>((u >> 16) & 0xFF);
      ms = message.ms;
    }
    // In the time of the play as made, like quavlo_renderer_position_ms.
    e.ms = renderer->originMs + ms;
    *event = e;
    // The frame counts from the start of the last read's buffer: an event at frame 441 in a read
    // from 400 gives 41. It is kept from going below 0, so a host can use it as an index once it
    // has checked it against the frames read.
    if (frame) {
      *frame = std::max<std::int64_t>(0, renderer->FrameOf(ms) - renderer->readFrom);
    }
    return 1;
  }
#else
  (void)renderer;
  (void)index;
  (void)event;
  (void)frame;
  return 0;
#endif
}

int quavlo_renderer_sample_rate(const quavlo_renderer* renderer) {
  QUAVLO_RENDERER_GIVES(renderer->sampleRate);
}

#undef QUAVLO_RENDERER_GIVES

quavlo_status quavlo_check_song(const void* bytes, size_t size, const char* shown_path,
                                quavlo_check** check, quavlo_error* error) {
  return quavlo_check_song_encoded(bytes, size, QUAVLO_ENCODING_AUTO, shown_path, check, error);
}

quavlo_status quavlo_check_song_encoded(const void* bytes, size_t size, quavlo_encoding encoding,
                                        const char* shown_path, quavlo_check** check,
                                        quavlo_error* error) {
  ClearError(error);
  const std::optional<quavlo::FileEncoding> read = EncodingOf(RawOf(encoding));
  if (!read) return UnknownEncoding(error, encoding);
  if (!check) return NullArgument(error, "check");
  *check = nullptr;
  if (!bytes && size > 0) return NullArgument(error, "bytes");
  return Guard(error, [&] {
    auto c = std::make_unique<quavlo_check>();
    const std::string_view text(size > 0 ? static_cast<const char*>(bytes) : "", size);
    // Problems of the song are part of the result and not of the status: the call succeeds, and
    // quavlo_check_fails tells whether the song passed.
    c->result = quavlo::CheckSong(text, shown_path ? shown_path : "song", {}, *read);
    // The records are in their final place inside c, which is on the heap, so the views stay valid
    // when the pointer is released.
    for (const Diagnostic& r : c->result.records) c->diagnostics.push_back(DiagnosticOf(r));
    *check = c.release();
    return QUAVLO_OK;
  });
}

void quavlo_check_free(quavlo_check* check) {
  delete check;
}

int quavlo_check_fails(const quavlo_check* check) {
  // The conditional takes in the whole test, so a null check gives 0 just as a song that passes
  // does.
  return check && check->result.exitStatus != 0 ? 1 : 0;
}

size_t quavlo_check_count(const quavlo_check* check) {
  return check ? check->diagnostics.size() : 0;
}

const quavlo_diagnostic* quavlo_check_diagnostic(const quavlo_check* check, size_t index) {
  if (!check || index >= check->diagnostics.size()) return nullptr;
  return &check->diagnostics[index];
}

const char* quavlo_check_summary(const quavlo_check* check) {
  // The text belongs to the check and goes with quavlo_check_free; the same holds for the report
  // and the diagnostics.
  return check ? check->result.summary.c_str() : "";
}

const char* quavlo_check_report(const quavlo_check* check) {
  return check ? check->result.report.c_str() : "";
}

}  // extern "C"
