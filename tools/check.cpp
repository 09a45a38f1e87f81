// SPDX-License-Identifier: MIT
// The check: plays a song offline and reports its failure, its warnings and a summary.
#include "tools/check.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

#include "play/diagnostics.h"
#include "play/offline.h"
#include "play/play_loop.h"
#include "play/sounding_notes.h"
#include "play/text_escape.h"
#include "sequencer/commands.h"
#include "sequencer/midi_device.h"
#include "sequencer/voice_state.h"
#include "song/file_encoding.h"
#include "song/macros.h"
#include "tools/check_findings.h"
#include "tools/export_midi.h"
#include "tools/tempo_table.h"

namespace quavlo {

namespace {

// Plays a song offline against an output that counts and collects, then turns what it saw into
// diagnostics and a text summary. CheckSong decodes and loads the bytes and ends early with error
// records when that fails; otherwise CheckLoadedSong plays the song with a CheckOutput, a section
// observer and a cancellable clock. Scans of the loaded text for references that were left or came
// out empty feed the same warning list as the playing, and so share its merging and its cap.
// LoadWarnings gives the findings of the text alone, without playing.
bool IsUpperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Expects a character that IsUpperHex accepts: 'C' gives 67 - 65 + 10 = 12, but a small 'c' would
// give 44.
int HexValue(char c) {
  return c <= '9' ? c - '0' : c - 'A' + 10;
}

std::string Duration(std::int64_t ms) {
  char buf[48];
  const long long s = ms / 1000;
  // Hours appear only from 3600 seconds on: 3723004 ms reads "1:02:03.004", while 65250 ms reads
  // "1:05.250".
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%03lld", s / 3600, s / 60 % 60, s % 60,
                  static_cast<long long>(ms % 1000));
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld.%03lld", s / 60, s % 60,
                  static_cast<long long>(ms % 1000));
  }
  return buf;
}

// Takes the high four bits of a MIDI status byte, already shifted down; the system messages (0xF)
// get the general word.
const char* KindName(std::uint32_t kind) {
  switch (kind) {
    case 0x8:
      return "note-off";
    case 0x9:
      return "note-on";
    case 0xA:
      return "key pressure";
    case 0xB:
      return "control change";
    case 0xC:
      return "program change";
    case 0xD:
      return "channel pressure";
    case 0xE:
      return "pitch bend";
    default:
      return "message";
  }
}

// Why a message cannot travel as MIDI, in words.
std::string Uncarried(std::int32_t packed) {
  // The status byte is the lowest and the two data bytes follow: 0x00643C90 is a note-on on
  // channel 0 with note number 60 and velocity 100.
  const auto u = static_cast<std::uint32_t>(packed);
  const std::uint32_t kind = (u >> 4) & 0xF;
  const std::uint32_t ch = u & 0xF;
  const std::uint32_t d1 = (u >> 8) & 0xFF;
  const std::uint32_t d2 = (u >> 16) & 0xFF;
  const std::string channel = " on channel " + std::to_string(ch);
  // Only the note number is tested, so a note-on whose velocity alone is too high gets the general
  // wording at the end.
  if (kind == 0x9 && d1 > 127) {
    return "note number " + std::to_string(d1) + " is above 127" + channel +
           ": MIDI cannot carry it, so the note is not heard";
  }
  if (kind == 0xB && (u >> 24) == 0) {
    return "control change " + std::to_string(d1) + " = " + std::to_string(d2) + channel +
           ": MIDI cannot carry a value above 127, so the message is dropped";
  }
  return std::string(KindName(kind)) + channel + " with the bytes " + std::to_string(d1) + " " +
         std::to_string(d2) +
         ": MIDI cannot carry a data byte above 127, so the "
         "message is dropped";
}

// Bounds the distinct warnings that CheckOutput keeps and, separately, the reference warnings of
// LoadWarnings. What comes after is only counted, so a song with mistakes everywhere still gives a
// readable report.
constexpr std::size_t kMaxWarningPlaces = 200;

// Watches what the song sends: counts, and the messages MIDI cannot carry by place.
class CheckOutput : public MessageOut, public MessageBox {
 public:
  // The state must be the one that Play advances, and must outlive this object: Send reads the
  // tempo, the section and the voice's position from it at the moment of each message.
  explicit CheckOutput(const PlayState& st) : st_(st) {}

  void Send(const Stamp& at, std::int32_t packed) override {
    // This return also keeps negative voice numbers away from the array lookups below.
    if (at.voice < 0) return;  // the start-up and the end
    const auto u = static_cast<std::uint32_t>(packed);
    const std::uint32_t kind = (u >> 4) & 0xF;
    const std::uint32_t ch = u & 0xF;
    channels.set(ch);
    // What MIDI cannot carry is not heard, so it stays out of the peak of sounding notes, though
    // it still counts in the channels and the notes.
    if (FitsMidi(packed)) sounding.Take(u);
    // In MIDI a note-on with velocity 0 is a note-off, so it does not count as a note.
    if (kind == 0x9 && ((u >> 16) & 0xFF) > 0) {
      ++notes;
      // The time from each note of a voice to its next one, and the tempo of each note.
      std::int64_t& last = lastNoteOn_[static_cast<std::size_t>(at.voice) % lastNoteOn_.size()];
      const std::int64_t gap = at.pass - last;
      // Notes of one voice at ticks 10 and 28 add one to noteLengths[18]. The first note has no
      // predecessor (last is -1), and notes started in the same tick have a gap of 0; neither
      // tells a length.
      if (last >= 0 && gap > 0 && gap < static_cast<std::int64_t>(noteLengths.size())) {
        ++noteLengths[static_cast<std::size_t>(gap)];
      }
      last = at.pass;
      // (A note in the tick that sets the tempo to 0 has no tick length.)
      const std::int32_t tempo = st_.player.tempo;
      if (tempo > 0 && tempo < static_cast<std::int32_t>(noteTempos.size())) {
        ++noteTempos[static_cast<std::size_t>(tempo)];
      }
    }
    // A set, so a program that is chosen again and again is listed once, and the summary shows the
    // numbers in rising order.
    if (kind == 0xC) programs[ch].insert(static_cast<int>((u >> 8) & 0xFF));
    // A note-off belongs to its note-on, which is reported.
    if (FitsMidi(packed) || kind == 0x8) return;
    // The stamp gives the voice; section and offset come from the live state, so the place has to
    // be taken now, before play moves on.
    const Place place{st_.player.currentSection, at.voice,
                      st_.voices[static_cast<std::size_t>(at.voice)].pos};
    Warn(place, Uncarried(packed));
  }
  void Show(const Stamp&, std::string_view) override { ++boxes; }

  // Merges equal warnings at one place: a bad note in a passage played 50 times becomes one entry
  // with a count of 50. The text is part of the key, so different messages from one place stay
  // apart.
  void Warn(const Place& place, const std::string& text) {
    const auto key = std::make_tuple(place.section, place.voice, place.offset, text);
    // The lookup comes before the cap, so the places already listed keep counting their repeats
    // when the list is full.
    auto it = index_.find(key);
    if (it != index_.end()) {
      ++warnings[it->second].count;
      return;
    }
    if (warnings.size() >= kMaxWarningPlaces) {
      ++moreWarnings;
      return;
    }
    // The index is stored before the entry is added, so the present size is the entry's position.
    // A position stays valid when the vector grows; a pointer would not.
    index_.emplace(key, warnings.size());
    warnings.push_back({place, text, 1});
  }

  struct Warning {
    Place place;
    std::string text;
    std::size_t count;
  };
  std::vector<Warning> warnings;
  std::size_t moreWarnings = 0;
  std::bitset<16> channels;
  std::array<std::set<int>, 16> programs;
  std::size_t notes = 0;
  SoundingNotes sounding;
  std::size_t boxes = 0;
  std::array<std::size_t, 1024> noteLengths{};  // longer gaps are not counted
  // Indexed by the tempo itself; TempoLine takes the fullest entry as the tempo of the song.
  std::array<std::size_t, 256> noteTempos{};

 private:
  // Filled with -1 because 0 is a real tick: with zeros, a voice's first note at tick 96 would
  // count as a note length of 96.
  std::array<std::int64_t, kVoices> lastNoteOn_ = Unset();
  static std::array<std::int64_t, kVoices> Unset() {
    std::array<std::int64_t, kVoices> a;
    a.fill(-1);
    return a;
  }
  const PlayState& st_;
  std::map<std::tuple<int, int, int, std::string>, std::size_t> index_;
};

// False in voiceDone marks a voice that the section has, so the false entries are counted.
int VoiceCount(const Song& song, int section) {
  const auto& done = song.voiceDone[static_cast<std::size_t>(section)];
  return static_cast<int>(std::count(done.begin(), done.end(), false));
}

std::string SectionsOfSong(const Song& song) {
  // The count is written in decimal but the section numbers in hex, as the song writes them: 17
  // sections read "00 to 10".
  const int n = song.lastSection + 1;
  return "the song has " + std::to_string(n) + (n == 1 ? " section, 00" : " sections, 00") +
         (n > 1 ? " to " + HexPad(n - 1, 2) : std::string());
}

std::string VoicesOfSection(const Song& song, int section) {
  const int n = VoiceCount(song, section);
  // The limit is spelled out as 3F here, while the callers compare with kVoices; the two have to
  // change together.
  return "section " + HexPad(section, 2) + " has " + std::to_string(n) +
         (n == 1 ? " voice" : " voices") + ", and voice numbers end at 3F";
}

// Why a reference left in the text names nothing, when its number is out of range: how many
// sections or voices there are. Empty when the number names something (the reference came
// too late in the order of replacement, or "!P" was written in lower case).
std::string NamesNothing(const Song& song, int section, char kind, const std::string& digits) {
  // Reads two hex digits from a given position: for "!X0A1F" the digits are "0A1F", so number(0)
  // is section 10 and number(2) is voice 31.
  auto number = [&](std::size_t at) {
    return HexValue(digits[at]) * 16 + HexValue(digits[at + 1]);
  };
  if (kind == 'P' && number(0) > song.lastSection) return " (" + SectionsOfSong(song) + ")";
  if (kind == 'T' && number(0) >= kVoices) return " (" + VoicesOfSection(song, section) + ")";
  if (kind == 'X' && number(0) > song.lastSection) return " (" + SectionsOfSong(song) + ")";
  // Must follow the section test above: VoicesOfSection uses number(0) as an index into the song's
  // sections.
  if (kind == 'X' && number(2) >= kVoices) return " (" + VoicesOfSection(song, number(0)) + ")";
  return "";
}

// Calls warn(place, text) for each "!T" nn and "!X" ssvv that named a voice the song does not
// have and so was replaced by spaces only. The macro passes note their replacements only for
// the check (and below its expansion bound); without the notes nothing is found.
template <typename Warn>
void WarnEmptyReferences(const Song& song, Warn warn) {
  for (const auto& [cell, origins] : song.origins) {
    for (const TextOrigins::Replacement& r : origins.Replacements()) {
      const int s = r.source.section;
      const int v = r.source.voice;
      // The range test guards the voiceDone lookup in the next step, which takes both numbers as
      // indexes.
      if (s < 0 || s > song.lastSection || v < 0 || v >= kVoices) continue;
      // False means that the voice exists, so its replacement was a real one and there is nothing
      // to report.
      if (!song.voiceDone[static_cast<std::size_t>(s)][static_cast<std::size_t>(v)]) continue;
      const int n = VoiceCount(song, s);
      // The last number is derived from the count: 3 voices read "(00 to 02)", a single one just
      // "(00)".
      const std::string last = n > 1 ? " to " + HexPad(n - 1, 2) : std::string();
      const std::string text = "the reference \"" + r.reference + "\" names voice " + HexPad(v, 2) +
                               " of section " + HexPad(s, 2) + ", which has " + std::to_string(n) +
                               (n == 1 ? " voice" : " voices") + " (00" + last +
                               "): it is replaced by spaces only";
      // The place is the voice that holds the reference, not the one it names, since that is where
      // the song has to be edited.
      warn(Place{cell.first, cell.second, r.at}, text);
    }
  }
}

// The byte of the file at an editor's line and column (a line ends at CR, CR LF or LF), or
// npos.
std::size_t OffsetAt(std::string_view bytes, int line, int column) {
  std::size_t at = 0;
  for (int l = 1; l < line; ++l) {
    const std::size_t end = bytes.find_first_of("\r\n", at);
    if (end == std::string_view::npos) return std::string_view::npos;
    at = end + (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1);
  }
  const std::size_t off = at + static_cast<std::size_t>(column - 1);
  // Only the end of the file is checked: a column beyond its own line lands in the bytes that
  // follow, so the caller has to compare what it finds there.
  return off < bytes.size() ? off : std::string_view::npos;
}

// Why a "!P" that names a section was left: written in lower case in the file, or not.
std::string WhyPasteLeft(std::string_view bytes, const SourceMap& map, const Place& place) {
  const FilePlace f = map.Find(place);
  // Without a plain place in the file there are no written characters to look at, and the reason
  // stays unknown.
  if (f.line <= 0 || f.inserted || !f.chain.empty()) return {};
  const std::size_t at = OffsetAt(bytes, f.line, f.column);
  // The loaded text is in capitals already, so only the file's bytes show the case as written.
  // "!p05" and "!P0a" are explained; "!P0A" is not, since its case cannot be the reason. The
  // length test comes first because the comparisons read four bytes.
  if (at == std::string_view::npos || at + 4 > bytes.size() || bytes[at] != '!' ||
      (bytes[at + 1] != 'p' && bytes.substr(at + 2, 2) == UpperAscii(bytes.substr(at + 2, 2)))) {
    return {};
  }
  const std::string written(bytes.substr(at, 4));
  return " (it is written \"" + written +
         "\": a section is pasted only by \"!P\" and two hex digits in capitals, matched "
         "before the song is turned to capitals; \"!T\" and \"!X\" work in either case); "
         "did you mean \"" +
         UpperAscii(written) + "\"?";
}

// Calls warn(place, text) for each "!P" nn, "!T" nn and "!X" ssvv left in the loaded text;
// why(place) says why a "!P" that names a section of the song was left ("" when unknown).
template <typename Warn, typename Why>
void WarnReferences(const Song& song, Warn warn, Why why) {
  for (int k = 0; k <= song.lastSection; ++k) {
    for (int v = 0; v < kVoices; ++v) {
      const Text& t = song.voiceText[static_cast<std::size_t>(k)][static_cast<std::size_t>(v)];
      // Written as a sum because the size is unsigned: size - 3 would wrap round on a text shorter
      // than three characters.
      for (std::size_t i = 0; i + 3 < t.size(); ++i) {
        if (t[i] != '!' || (t[i + 1] != 'P' && t[i + 1] != 'T' && t[i + 1] != 'X')) continue;
        const std::size_t digits = t[i + 1] == 'X' ? 4 : 2;
        // The loop bound leaves room for the four characters of "!P05" only; "!X0A1F" needs six,
        // so it is measured again before its digits are read.
        if (i + 2 + digits > t.size()) continue;
        bool hex = true;
        for (std::size_t d = 0; d < digits; ++d) hex = hex && IsUpperHex(t[i + 2 + d]);
        if (!hex) continue;
        const Place place{k, v, static_cast<int>(i)};
        std::string reason = NamesNothing(song, k, t[i + 1], t.substr(i + 2, digits));
        std::string fix;
        // Asked only when the number names a section: an out-of-range number is explained already,
        // and a change of case would not help it.
        if (reason.empty() && t[i + 1] == 'P') fix = why(place);
        warn(place, "the reference \"" + t.substr(i, 2 + digits) + "\" was not replaced" + reason +
                        ": it stays in the text and is read as commands" + fix);
      }
    }
  }
}

void PlaceOfByte(std::string_view bytes, std::size_t at, Diagnostic& r) {
  LineAndColumn(bytes, at, r.line, r.column);
}

// Leaves the severity and the place at the defaults of Diagnostic; PlaceOfByte fills in line and
// column where a byte of the file can be named.
Diagnostic Warning(std::string message) {
  Diagnostic r;
  r.message = std::move(message);
  return r;
}

// At most this much of a line in a message.
std::string Excerpt(std::string_view line) {
  constexpr std::size_t kMost = 40;
  std::string out;
  // The limit counts bytes of the line, not of the result: a tab becomes "\x09", four characters
  // for one. Bytes from 0x7F up are escaped one by one, so a cut in the middle of a UTF-8
  // character leaves no broken text.
  for (const char c : line.substr(0, kMost)) {
    const auto u = static_cast<unsigned char>(c);
    out += u >= 0x20 && u < 0x7F ? std::string(1, c) : "\\x" + HexPad(u, 2);
  }
  if (line.size() > kMost) out += "...";
  return out;
}

// The title as song text would read it: commands with their operands and notes only, at
// least one operand in full digits, and two notes ("T1E L18 C D E", "l18 o3 cdefg").
bool LooksLikeMusic(std::string_view title) {
  // Turned to capitals first, since the command lookup and the digit test below are made on
  // capitals and songs may be written in either case.
  const std::string t = UpperAscii(title);
  int notes = 0;
  bool operand = false;
  for (std::size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c >= 'A' && c <= 'H') {
      ++notes;
      // An accidental belongs to its note and is skipped with it: "C#D" is two notes, read in
      // steps of 2 and 1.
      i += i + 1 < t.size() && (t[i + 1] == '#' || t[i + 1] == '+' || t[i + 1] == '-') ? 2u : 1u;
    } else if (const Command* row = FindCommandRow(static_cast<unsigned char>(c))) {
      const int width = OperandWidth(row->operand);
      if (row->operand == Operand::kBang || row->operand == Operand::kSkip2) return false;
      if (width > 0) {
        // An operand cut off by the end of the title means that this is not song text; the test
        // also keeps the digit loop inside the string.
        if (i + static_cast<std::size_t>(width) >= t.size()) return false;
        bool digit = false;
        for (int k = 1; k <= width; ++k) {
          const char d = t[i + static_cast<std::size_t>(k)];
          if (!IsUpperHex(d)) return false;
          // One decimal digit is asked for because the hex letters also spell words: "L18" counts
          // as an operand, but the "AD" of "LAD" is no evidence of music.
          digit = digit || (d >= '0' && d <= '9');
        }
        operand = operand || digit;
      }
      i += 1 + static_cast<std::size_t>(width);
    } else {
      return false;
    }
  }
  return operand && notes >= 2;
}

// The title line, as the player takes it, when it holds what is most likely music: a line
// that ends in LF in a file of CR line ends runs on into the next line; a title that reads
// as song text.
std::vector<Diagnostic> TitleWarnings(std::string_view bytes) {
  std::vector<Diagnostic> out;
  const char eol = LineEndOf(bytes);
  // Without any line end the whole file is the title, as find then gives npos, the largest value,
  // and min picks the size.
  const std::size_t end = std::min(bytes.find(eol), bytes.size());
  const std::string_view title = bytes.substr(0, end);
  // Only a file of CR line ends can have an LF inside its title; with LF as the line end, the
  // title stops before the first one.
  const std::size_t lf = eol == '\r' ? title.find('\n') : std::string_view::npos;
  if (lf != std::string_view::npos) {
    const std::string_view swallowed = title.substr(lf + 1);
    Diagnostic r = Warning(
        "the title line ends in LF, but this file's lines end in CR LF: a lone LF is no line "
        "end here, so the title runs on to the next CR and takes in \"" +
        Excerpt(swallowed.substr(0, std::min(swallowed.find('\n'), swallowed.size()))) +
        "\", which is not played; did you mean CR LF after the title (sed -i 's/\\r*$/\\r/' "
        "FILE)?");
    // Points at the first byte that the title took in, just after the LF, rather than at the start
    // of the title.
    PlaceOfByte(bytes, lf + 1, r);
    out.push_back(std::move(r));
  }
  // The music test sees only the part before a lone LF, so the swallowed line cannot make an
  // ordinary title look like music. Without an LF this is the whole title.
  const std::string_view first = title.substr(0, std::min(lf, title.size()));
  if (LooksLikeMusic(first)) {
    Diagnostic r = Warning("the title line \"" + Excerpt(first) +
                            "\" reads as song text, but line 1 is the title and is not "
                            "played; did you mean a title line before it?");
    PlaceOfByte(bytes, 0, r);
    out.push_back(std::move(r));
  }
  return out;
}

// The summary's tempo: in beats per minute of a quarter note that the most common note length
// shows (as an export takes its beat), at the tempo of most notes.
std::string TempoLine(const CheckOutput& check) {
  // On a tie max_element gives the first entry, so the lowest of the equally used tempos is shown.
  const auto tempo = std::max_element(check.noteTempos.begin(), check.noteTempos.end());
  if (*tempo == 0) return "no notes";
  const int t = static_cast<int>(tempo - check.noteTempos.begin());
  const std::size_t used = static_cast<std::size_t>(std::count_if(
      check.noteTempos.begin(), check.noteTempos.end(), [](auto n) { return n > 0; }));
  const std::int64_t period = TickPeriodMs(t);
  std::string out;
  const auto note = std::max_element(check.noteLengths.begin(), check.noteLengths.end());
  // A song in which no voice plays a second note within the counted range shows no note length;
  // the line then gives only the tempo number and its tick.
  if (*note > 0) {
    const int quarter = DefaultDivision(note - check.noteLengths.begin(), period, period);
    out = BpmText(t, quarter) + " beats per minute, a quarter note of " + std::to_string(quarter) +
          " ticks at ";
  }
  out += "T" + HexPad(t, 2) + " (" + std::to_string(period) + " ms ticks)";
  if (used > 1) out += ", the tempo of most notes";
  return out;
}

std::string EndText(const PlayEnd& end, OfflineBound bound) {
  switch (end.kind) {
    case EndKind::kFinished:
      return "after the last section";
    case EndKind::kTempo:
      return "where the song sets the tempo to 0";
    case EndKind::kNewerVersion:
      return "where the song asks for a newer player";
    case EndKind::kFailure:
      return "at the failure above";
    case EndKind::kLimit:
      // Without a bound the limit was the caller's tickLimit; otherwise CheckLoadedSong has turned
      // the clock's stop into this kind and says which bound it was.
      if (bound == OfflineBound::kNone) return "at the tick limit";
      return "stopped there: " + DescribeBound(bound);
    default:
      return EndKindName(end.kind);
  }
}

}  // namespace

CheckResult CheckSong(std::string_view file, std::string_view shownPath,
                      std::optional<std::int32_t> tickLimit, FileEncoding encoding,
                      bool (*cancelled)()) {
  CheckResult result;
  // Declared outside the try block because the handlers still need it: a SongError is placed by
  // means of the text, and followed by the warnings, gathered before the load failed.
  LoadedFile loaded;
  try {
    DecodeAndLoad(std::string(file), encoding, loaded, LoadFor::kPlaces);
  } catch (const FileTextError& e) {
    // This error brings its own line and column, so no SourceMap is needed.
    Diagnostic r;
    r.severity = Diagnostic::Severity::kError;
    r.line = e.line();
    r.column = e.column();
    r.message = e.reason();
    result.records.push_back(r);
    result.report = FormatDiagnostic(shownPath, r);
    result.exitStatus = 1;
    return result;
  } catch (const SongError& e) {
    std::optional<SourceMap> map;
    // The map is made from the text alone, as no song was completed; an error without a place goes
    // on with a null map.
    if (e.HasPlace()) map.emplace(loaded.text, nullptr);
    AppendDiagnostics(result.records, map ? &*map : nullptr, Diagnostic::Severity::kError,
                      e.place(), e.reason(), e.cause());
    result.records.insert(result.records.end(), loaded.warnings.begin(), loaded.warnings.end());
    for (const Diagnostic& r : result.records) result.report += FormatDiagnostic(shownPath, r);
    result.exitStatus = 1;
    return result;
  }
  return CheckLoadedSong(loaded.text, loaded.song, shownPath, tickLimit, loaded.warnings,
                         cancelled);
}

namespace {
// Notes when each section starts; a section's stretch ends where the next one starts (the
// first thousands of them: a song that loops its sections keeps no more).
class SectionTimes : public PlayObserver {
 public:
  explicit SectionTimes(std::vector<SectionTime>& out) : out_(out) {}
  void OnSection(int section, int, std::int64_t ms) override {
    if (full_) return;
    // Closes the previous section before the new one is added: starts at 0 and 4000 ms give the
    // first section the stretch from 0 to 4000. The last section has no successor, so End must be
    // called once more after play.
    End(ms);
    if (out_.size() == kMaxSectionTimes) {
      // The last kept entry was closed by the call to End just above; from here on the flag stops
      // later calls from stretching it over sections that were not kept.
      full_ = true;
      return;
    }
    out_.push_back({section, ms, ms});
  }
  void End(std::int64_t ms) {
    if (!full_ && !out_.empty()) out_.back().toMs = ms;
  }

 private:
  static constexpr std::size_t kMaxSectionTimes = 4096;
  std::vector<SectionTime>& out_;
  bool full_ = false;
};

// The offline clock, which also ends play between ticks once the check is cancelled.
class CancellableClock : public OfflineClock {
 public:
  explicit CancellableClock(bool (*cancelled)()) : cancelled_(cancelled) {}
  bool WaitUntil(std::int64_t ms) override {
    // The callback may be null, for a check that cannot be cancelled. It is asked at each wait,
    // and the base class does the stopping.
    if (cancelled_ && cancelled_()) StopAtNextWait();
    return OfflineClock::WaitUntil(ms);
  }

 private:
  bool (*cancelled_)();
};
}  // namespace

CheckResult CheckLoadedSong(std::string_view bytes, const Song& song, std::string_view shownPath,
                            std::optional<std::int32_t> tickLimit,
                            const std::vector<Diagnostic>& fileWarnings, bool (*cancelled)()) {
  std::ostringstream out;
  CheckResult result;
  const SourceMap map(bytes, &song);

  // The order of these objects matters: check refers to st, and midi passes its messages on to
  // check. Play gets the same st, and check a second time as the receiver of message boxes.
  PlayState st = InitialPlayState(song);
  CheckOutput check(st);
  MidiDevice midi(check);
  CancellableClock clock(cancelled);
  PlayOptions options;
  options.commandLimit = kOfflineCommandLimit;
  options.tickLimit = tickLimit;
  options.interrupted = cancelled;
  SectionTimes sectionTimes(result.sectionTimes);
  options.observer = &sectionTimes;
  PlayEnd end = Play(song, st, midi, check, clock, options);
  // Gives the last section its end, which no further section start would do.
  sectionTimes.End(end.at.ms);
  OfflineBound bound = OfflineBound::kNone;
  // The offline clock's own time bound also arrives as an interruption. It is turned into a limit
  // here, so that a song that runs too long is told apart from a check the caller cancelled.
  if (end.kind == EndKind::kInterrupted && clock.reached()) {
    end.kind = EndKind::kLimit;
    bound = OfflineBound::kHour;
  }
  auto why = [&](const Place& place) { return WhyPasteLeft(bytes, map, place); };
  // Runs after the play, so the warnings of the playing take their places under the cap first.
  WarnReferences(
      song, [&](const Place& place, std::string text) { check.Warn(place, text); }, why);
  WarnEmptyReferences(song, [&](const Place& place, std::string text) { check.Warn(place, text); });

  std::vector<Diagnostic>& records = result.records;
  const FindingList findings = FindSilentMistakes(song, kMaxCheckFindings);
  for (const Finding& f : findings.findings) {
    AppendDiagnostics(records, &map, Diagnostic::Severity::kWarning, f.place, f.message);
  }
  if (findings.more > 0) {
    records.push_back(Warning(std::to_string(findings.more) + " more mistakes at other places"));
  }
  if (end.kind == EndKind::kFailure) {
    std::string cause = end.cause;
    // Matches the player's wording exactly: if that sentence is changed there, this advice no
    // longer appears.
    if (cause.empty() && end.reason == "the voice loops without waiting") {
      cause =
          "nothing between the place this command goes back to and the command itself waits: "
          "a note, rest or hold waits only when it lasts 2 ticks or more; put one there (a rest "
          "\"L02 /\", say), or leave the passage by another way";
    }
    AppendDiagnostics(records, &map, Diagnostic::Severity::kError, end.place, end.reason, cause);
    // Only a failure sets the exit status here; warnings and a reached bound leave it as it was.
    result.exitStatus = 1;
  }
  records.insert(records.end(), fileWarnings.begin(), fileWarnings.end());
  for (Diagnostic& r : TitleWarnings(bytes)) records.push_back(std::move(r));
  for (const CheckOutput::Warning& w : check.warnings) {
    std::string text = w.text;
    if (w.count > 1) text += " (" + std::to_string(w.count) + " times)";
    AppendDiagnostics(records, &map, Diagnostic::Severity::kWarning, w.place, std::move(text));
  }
  if (check.moreWarnings > 0) {
    records.push_back(Warning(std::to_string(check.moreWarnings) + " more at other places"));
  }
  if (bound != OfflineBound::kNone) {
    records.push_back(Warning(DescribeBound(bound) + "; the check stopped at " +
                              Duration(end.at.ms) + ", in section " +
                              std::to_string(int{st.player.currentSection})));
  }
  // Formatted once all the records are in their final order. The summary follows them, and its "at
  // the failure above" depends on that.
  for (const Diagnostic& r : records) result.report += FormatDiagnostic(shownPath, r);

  out << "summary of " << shownPath << ":\n";
  out << "  sections: " << song.lastSection + 1 << " (voices in each:";
  for (int k = 0; k <= song.lastSection; ++k) {
    const auto& done = song.voiceDone[static_cast<std::size_t>(k)];
    out << ' ' << std::count(done.begin(), done.end(), false);
  }
  out << ")\n";
  // Time and ticks are taken from where play ended, so after a limit or a failure they tell how
  // far it came, not the length of the whole song.
  out << "  duration: " << Duration(end.at.ms) << " (" << end.at.pass
      << (end.at.pass == 1 ? " tick" : " ticks") << "), ends " << EndText(end, bound) << '\n';
  out << "  tempo: " << TempoLine(check) << '\n';
  out << "  notes: " << check.notes << " (at most " << check.sounding.peak()
      << " sounding at once)\n";
  out << "  channels:";
  if (check.channels.none()) out << " none";
  for (std::size_t c = 0; c < 16; ++c) {
    if (check.channels[c]) out << ' ' << c;
  }
  out << '\n';
  out << "  programs:";
  bool any = false;
  for (std::size_t c = 0; c < 16; ++c) {
    if (check.programs[c].empty()) continue;
    // Semicolons part the channels and commas the programs of one channel; any and first hold back
    // the separator before the first of each.
    out << (any ? "; " : " ") << "channel " << c << ':';
    bool first = true;
    for (int p : check.programs[c]) {
      out << (first ? " " : ", ") << p << ' ' << GeneralMidiName(p);
      first = false;
    }
    any = true;
  }
  if (!any) out << " none (each channel keeps its synth's default)";
  out << '\n';
  if (check.boxes > 0) out << "  message boxes: " << check.boxes << '\n';
  result.summary = out.str();
  result.report += result.summary;
  return result;
}

std::vector<Diagnostic> LoadWarnings(std::string_view bytes, const Song& song,
                                     const std::vector<Diagnostic>& fileWarnings) {
  std::vector<Diagnostic> out;
  // Only the first NUL is reported, since a UTF-16 file could hold one in every second byte.
  if (const std::size_t nul = bytes.find('\0'); nul != std::string_view::npos) {
    Diagnostic r = Warning("the file holds a NUL byte at offset " + std::to_string(nul) +
                           ": it looks binary (or UTF-16); its bytes are read as song text");
    PlaceOfByte(bytes, nul, r);
    out.push_back(std::move(r));
  }
  out.insert(out.end(), fileWarnings.begin(), fileWarnings.end());
  const SourceMap map(bytes, &song);
  std::size_t references = 0;
  std::size_t more = 0;
  WarnReferences(
      song,
      [&](const Place& place, std::string text) {
        // The cap is kept here without merging, as the scan visits each place just once; the
        // references beyond it are summed up in one closing record.
        if (references == kMaxWarningPlaces) {
          ++more;
          return;
        }
        ++references;
        AppendDiagnostics(out, &map, Diagnostic::Severity::kWarning, place, std::move(text));
      },
      [&](const Place& place) { return WhyPasteLeft(bytes, map, place); });
  if (more > 0) out.push_back(Warning(std::to_string(more) + " more at other places"));
  return out;
}

}  // namespace quavlo
