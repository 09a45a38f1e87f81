// SPDX-License-Identifier: MIT
// How the bytes of a song file are read: Windows-1252, or UTF-8 with its mark.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "song/song_error.h"

namespace quavlo {

// How the bytes of a song file are read. Song text is Windows-1252; a file that starts with
// the UTF-8 mark (EF BB BF) is UTF-8 whatever is asked.
enum class FileEncoding {
  kAuto,  // Windows-1252, unless the file starts with the UTF-8 mark
  kUtf8,  // UTF-8, with or without the mark
};

// A failure of the file's text itself, placed by line and column of the file as written (in
// characters from 1, the UTF-8 mark not counted): a character that has no Windows-1252 form,
// bytes that are not UTF-8.
class FileTextError : public SongError {
 public:
  FileTextError(const std::string& reason, int line, int column);
  int line() const { return line_; }
  int column() const { return column_; }

 private:
  int line_;
  int column_;
};

// What loads but is most likely not meant, about the file as a whole, at a line and column.
struct FileNotice {
  int line = 0;
  int column = 0;
  std::string message;
};

struct DecodedFile {
  // The Windows-1252 bytes the song is loaded from, when they differ from the file's
  // (read as UTF-8); else empty, and the file's own bytes are the song's.
  std::optional<std::string> converted;
  // A "þ" written in UTF-8 (C3 BE) in a file read as Windows-1252: it separates nothing.
  std::optional<FileNotice> warning;

  // The song's text: the converted bytes, or the file's own.
  std::string_view Text(std::string_view file) const {
    return converted ? std::string_view(*converted) : file;
  }
  // The same, owned: the converted bytes taken from here, else the file's own.
  std::string TakeText(std::string file) {
    return converted ? std::move(*converted) : std::move(file);
  }
};

// How the warning of a "þ" saved in UTF-8 ends when the file reads as UTF-8: a program adds
// how it is asked to read a file so.
inline constexpr std::string_view kReadItAsUtf8 = "or read it as UTF-8";

// Reads the file's bytes in the encoding; throws FileTextError.
DecodedFile DecodeSongFile(std::string_view bytes, FileEncoding encoding);

// The line end of a song file: CR (a line ends at CR or CR LF), or LF in a file that holds no
// CR at all.
char LineEndOf(std::string_view bytes);

// Line and column, as an editor counts them (a line ends at CR, CR LF or LF), of a byte.
void LineAndColumn(std::string_view bytes, std::size_t at, int& line, int& column);

}  // namespace quavlo
