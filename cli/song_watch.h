// SPDX-License-Identifier: MIT
// --watch: the song file's saves, loaded and checked while play goes on.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "song/file_encoding.h"
#include "song/song_file.h"

namespace quavlo {

// A version of the song that loaded and passed the check.
struct SongVersion {
  std::string bytes;
  std::unique_ptr<Song> song;
};

// What a look at the watched file found.
struct Reload {
  // kNotice: watching stopped, or started again (report says which).
  enum class Kind { kNone, kGood, kBad, kNotice };
  Kind kind = Kind::kNone;
  SongVersion version;  // kGood
  std::string report;   // the check's lines (errors, warnings and notes), for stderr
  bool unread = false;  // kBad: the file could not be read (gone, say, or not a file)
  bool misfit = false;  // kBad: the song does not fit the command line's --from or --to
};

// Watches the song file for saves: a burst of events (an editor's write, rename and change of
// times) counts as one save once the file has been quiet for kQuiet.
class SongWatch {
 public:
  static constexpr auto kQuiet = std::chrono::milliseconds(100);

  // Null, with the reason, when the file's directory cannot be watched.
  // The file is read in the encoding (--encoding), as every other mode reads it.
  static std::unique_ptr<SongWatch> Open(const std::string& utf8Path, std::string& why,
                                         FileEncoding encoding = FileEncoding::kAuto);

  // Looks for events, never waiting; once a save is complete, reads the file, loads and checks
  // it. A version with the same bytes as current is kNone. When saves can no longer be seen
  // (the song's folder removed, say), and again when they can, a kNotice says so.
  Reload Poll(std::string_view current);

  // Reads, loads and checks the file now.
  Reload Load() const;

 private:
  SongWatch(std::string utf8Path, std::unique_ptr<FileWatch> watch, FileEncoding encoding)
      : path_(std::move(utf8Path)), encoding_(encoding), watch_(std::move(watch)) {}

  std::string path_;
  FileEncoding encoding_;
  std::unique_ptr<FileWatch> watch_;
  std::optional<std::chrono::steady_clock::time_point> lastEvent_;
  std::string blind_;  // the watch's reason for not seeing saves, as last told
};

}  // namespace quavlo
