// The song tools of the command line: export to a MIDI file, the piano roll and the check.
#include "app/song_tools.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>

#include "app/check.h"
#include "app/export_midi.h"
#include "app/offline.h"
#include "app/piano_roll.h"
#include "app/platform.h"
#include "app/song_source.h"
#include "app/text_escape.h"
#include "song/song_error.h"

namespace quavlo {

// Solo is turned into muting: bits outside the solo set are added to the muted ones, so an entry
// that is both muted and soloed stays muted. Without the any() test an empty solo set would mute
// everything.
PlayOptions ControlsOf(const Options& o) {
  PlayOptions p;
  p.tickLimit = o.ticks;
  p.fromSection = o.fromSection;
  p.toSection = o.toSection;
  p.muted = o.mute;
  if (o.solo.any()) p.muted |= ~o.solo;
  return p;
}

// Data goes to a temporary file beside the target, and the target itself is touched only by the
// rename in Commit. Call Open, write through file(), then Commit; file() is of no use before Open
// succeeds or after Commit.
AtomicFile::AtomicFile(const std::string& path) : path_(PathFromUtf8(path)) {}

// Without a successful Commit the temporary file is closed and removed, so callers can simply
// return on an error.
AtomicFile::~AtomicFile() {
  if (file_) std::fclose(file_);
  if (!committed_ && !temp_.empty()) {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
  }
}

// For "song.mid" the temporary name looks like ".song.mid.1a2b3c4d.tmp". It lies in the target's
// own directory because a rename cannot cross file systems. A name that is already there leads to
// another try, up to 100; update opens the file for reading back as well.
bool AtomicFile::Open(std::string& error, bool update) {
  namespace fs = std::filesystem;
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
    fs::path name(".");
    name += path_.filename();
    name += ".";
    name += tag;
    name += ".tmp";
    const fs::path temp = path_.parent_path() / name;
    std::error_code ec;
    if (fs::exists(temp, ec)) continue;
    file_ = OpenFile(temp, update ? "w+b" : "wb");
    if (!file_) {
      error = std::strerror(errno);
      return false;
    }
    // Set only once the file is open, so a failed Open leaves the destructor nothing to remove.
    temp_ = temp;
    return true;
  }
  error = "no free name for a temporary file";
  return false;
}

bool AtomicFile::Commit(std::string& error) {
  // Buffered bytes may fail only when they are flushed, for example on a full disk, so success has
  // to be known before the rename.
  const bool written = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  // Kept because fclose may change errno; the message uses it if the flush failed, and the newer
  // errno if only the close did.
  const int saved = errno;
  const bool closed = std::fclose(file_) == 0;
  // Even a failed fclose ends the stream, so the destructor must not close it again.
  file_ = nullptr;
  if (!written || !closed) {
    error = std::strerror(written ? errno : saved);
    return false;
  }
  std::error_code ec;
  // On POSIX this replaces an existing target in one step, so a reader finds either the old file
  // or the new one.
  std::filesystem::rename(temp_, path_, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  committed_ = true;
  return true;
}

// On failure an existing file at path keeps its contents, and the destructor of out clears up.
// Empty bytes give an empty file.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string& error) {
  AtomicFile out(path);
  if (!out.Open(error)) return false;
  if (std::fwrite(bytes.data(), 1, bytes.size(), out.file()) != bytes.size()) {
    error = std::strerror(errno);
    return false;
  }
  return out.Commit(error);
}

namespace {

// Loads the song and records it with the controls; on a failure prints it and returns false.
bool RecordFor(const Options& o, const char* what, Recording& rec) {
  const std::string shown = EscapeUtf8(o.song);
  try {
    const Song song = LoadSong(ReadSongBytes(o.song));
    rec = RecordSong(song, ControlsOf(o));
  } catch (const SongError& e) {
    std::cerr << shown << ": " << e.Describe() << '\n';
    return false;
  }
  // A failure during play comes back in rec.end, while one in reading or loading the song is
  // thrown; both stop the tool before it writes.
  if (rec.end.kind == EndKind::kFailure) {
    std::cerr << shown << ": " << rec.end.detail << "\nquavlo: no " << what
              << " written (quavlo --check shows where the song fails)\n";
    return false;
  }
  // Reaching a bound is only a warning: the function still returns true and the shortened result
  // is written.
  if (rec.bound != OfflineBound::kNone) {
    std::cerr << shown << ": warning: " << DescribeBound(rec.bound) << "; the " << what
              << " ends there\n";
  }
  if (rec.end.kind == EndKind::kNewerVersion) {
    std::cerr << shown << ": the song asks for a newer player; the " << what << " ends there\n";
  }
  return true;
}

// The output is written even when the song asks for a newer player; the exit status alone tells a
// script so.
int StatusOf(const Recording& rec) {
  return rec.end.kind == EndKind::kNewerVersion ? kExitNewerVersion : kExitOk;
}

bool Write(const std::string& path, const std::string& bytes) {
  std::string error;
  if (WriteFileAtomically(path, bytes, error)) return true;
  std::cerr << "quavlo: cannot write " << EscapeUtf8(path) << ": " << error << '\n';
  return false;
}

}  // namespace

int RunExport(const Options& o) {
  Recording rec;
  if (!RecordFor(o, "MIDI file", rec)) return kExitFailure;
  const SmfFile smf = EncodeSmf(rec);
  // Dropped messages do not change the exit status; the file is written without them.
  if (smf.dropped > 0) {
    std::cerr << EscapeUtf8(o.song) << ": warning: " << smf.dropped
              << (smf.dropped == 1 ? " message" : " messages")
              << " with a data byte above 127 cannot travel as MIDI and "
              << (smf.dropped == 1 ? "was" : "were") << " left out (quavlo --check shows where)\n";
  }
  // A failed write outranks the newer-player status.
  if (!Write(o.output, smf.bytes)) return kExitFailure;
  return StatusOf(rec);
}

int RunRoll(const Options& o) {
  Recording rec;
  if (!RecordFor(o, "piano roll", rec)) return kExitFailure;
  std::size_t leftOut = 0;
  // leftOut is filled in by the call, so it has a meaning only after it.
  const std::string svg = RenderPianoRoll(rec, &leftOut);
  if (leftOut > 0) {
    std::cerr << EscapeUtf8(o.song) << ": warning: the piano roll draws the first " << kMaxRollNotes
              << " notes; " << leftOut << " more are left out\n";
  }
  if (!Write(o.output, svg)) return kExitFailure;
  return StatusOf(rec);
}

int RunCheck(const Options& o) {
  const std::string shown = EscapeUtf8(o.song);
  std::string bytes;
  try {
    // The raw bytes are read here and handed to CheckSong, which also chooses the exit status. A
    // read error goes to stdout, where the report would go.
    bytes = ReadSongBytes(o.song);
  } catch (const SongError& e) {
    std::cout << shown << ": " << e.Describe() << '\n';
    return kExitFailure;
  }
  const CheckResult r = CheckSong(bytes, shown);
  std::cout << r.report << std::flush;
  return r.exitStatus;
}

#ifndef QUAVLO_WITH_SYNTH
// Compiled only without QUAVLO_WITH_SYNTH, so that a build lacking the synth still has a function
// to call and fails with a clear message.
int RunRender(const Options& /*o*/) {
  std::cerr << "quavlo: --render needs the built-in synth, and this quavlo was built without "
               "it\n";
  return kExitFailure;
}
#endif

}  // namespace quavlo
