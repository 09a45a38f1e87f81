// SPDX-License-Identifier: MIT
// --watch: sees each save of the song file and reloads it from the changed section.
#include "cli/song_watch.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "cli/song_tools.h"
#include "platform/song_source.h"
#include "play/text_escape.h"
#include "song/song_error.h"
#include "tools/check.h"

namespace quavlo {

namespace {

// The file's size and time of change, or nullopt when it cannot be seen.
struct FileStamp {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type changed;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> StampOf(const std::filesystem::path& path) {
  std::error_code ec;
  FileStamp s;
  s.size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  s.changed = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return s;
}

// The file's bytes as one save left them: a file that changes while it is read (its size or
// time differ after the read, or the bytes read are not its size) is read again, a few times,
// then refused.
std::string ReadWhole(const std::string& utf8Path) {
  const std::filesystem::path path = PathFromUtf8(utf8Path);
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::optional<FileStamp> before = StampOf(path);
    // Opened without waiting: a FIFO saved in the song's place is refused, never waited on.
    PlayFile file = OpenPlayFile(path, PlayFileUse::kReadSong);
    if (file.refused || !file.file) throw SongError("cannot open the song file: " + file.why);
    std::string bytes = ReadSongBytes(file.file.get(), utf8Path);
    file.file.reset();
    const std::optional<FileStamp> after = StampOf(path);
    if (before && after && *before == *after && after->size == bytes.size()) return bytes;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw SongError("the file keeps changing while it is read; it is read again at its next save");
}

}  // namespace

std::unique_ptr<SongWatch> SongWatch::Open(const std::string& utf8Path, std::string& why,
                                           FileEncoding encoding) {
  std::unique_ptr<FileWatch> watch = WatchFile(PathFromUtf8(utf8Path), why);
  if (!watch) return nullptr;
  return std::unique_ptr<SongWatch>(new SongWatch(utf8Path, std::move(watch), encoding));
}

Reload SongWatch::Load() const {
  const std::string shown = EscapeUtf8(path_);
  Reload r;
  std::string bytes;
  try {
    bytes = ReadWhole(path_);
  } catch (const SongError& e) {
    r.kind = Reload::Kind::kBad;
    r.unread = true;
    r.report = shown + ": error: " + EscapeControls(e.Describe()) + '\n';
    return r;
  }
  const CheckResult check = CheckSong(bytes, shown, {}, encoding_);
  for (const Diagnostic& record : check.records) r.report += DiagnosticLine(shown, record);
  if (check.exitStatus != 0) {
    r.kind = Reload::Kind::kBad;
    return r;
  }
  LoadedFile loaded;
  try {
    DecodeAndLoad(std::move(bytes), encoding_, loaded);
  } catch (const SongError& e) {  // the check loaded it: not expected
    r.kind = Reload::Kind::kBad;
    r.report += shown + ": error: " + EscapeControls(e.Describe()) + '\n';
    return r;
  }
  r.version.song = std::make_unique<Song>(std::move(loaded.song));
  r.kind = Reload::Kind::kGood;
  r.version.bytes = std::move(loaded.text);
  return r;
}

Reload SongWatch::Poll(std::string_view current) {
  const auto now = std::chrono::steady_clock::now();
  if (watch_->Changed()) lastEvent_ = now;
  if (std::string blind = watch_->Blind(); blind != blind_) {
    const std::string shown = EscapeUtf8(path_);
    Reload r;
    r.kind = Reload::Kind::kNotice;
    r.report = blind.empty() ? shown + ": watching for saves again\n"
                             : shown + ": warning: saves are not seen: " + EscapeControls(blind) +
                                   "; watching again once it can be watched\n";
    blind_ = std::move(blind);
    return r;
  }
  if (!lastEvent_ || now - *lastEvent_ < kQuiet) return {};
  lastEvent_.reset();
  Reload r = Load();
  if (r.kind == Reload::Kind::kGood && r.version.bytes == current) return {};
  return r;
}

}  // namespace quavlo
