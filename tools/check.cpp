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
#include "play/text_escape.h"
#include "sequencer/midi_device.h"
#include "sequencer/voice_state.h"
#include "song/file_encoding.h"
#include "song/macros.h"
#include "tools/check_findings.h"

namespace quavlo {

namespace {

bool IsUpperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  return c <= '9' ? c - '0' : c - 'A' + 10;
}

std::string Duration(std::int64_t ms) {
  char buf[48];
  const long long s = ms / 1000;
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%03lld", s / 3600, s / 60 % 60, s % 60,
                  static_cast<long long>(ms % 1000));
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld.%03lld", s / 60, s % 60,
                  static_cast<long long>(ms % 1000));
  }
  return buf;
}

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
  const auto u = static_cast<std::uint32_t>(packed);
  const std::uint32_t kind = (u >> 4) & 0xF;
  const std::uint32_t ch = u & 0xF;
  const std::uint32_t d1 = (u >> 8) & 0xFF;
  const std::uint32_t d2 = (u >> 16) & 0xFF;
  const std::string channel = " on channel " + std::to_string(ch);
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

constexpr std::size_t kMaxWarningPlaces = 200;

// Watches what the song sends: counts, and the messages MIDI cannot carry by place.
class CheckOutput : public MessageOut, public MessageBox {
 public:
  explicit CheckOutput(const PlayState& st) : st_(st) {}

  void Send(const Stamp& at, std::int32_t packed) override {
    if (at.voice < 0) return;  // the start-up and the end
    const auto u = static_cast<std::uint32_t>(packed);
    const std::uint32_t kind = (u >> 4) & 0xF;
    const std::uint32_t ch = u & 0xF;
    channels.set(ch);
    if (kind == 0x9 && ((u >> 16) & 0xFF) > 0) ++notes;
    if (kind == 0xC) programs[ch].insert(static_cast<int>((u >> 8) & 0xFF));
    // A note-off belongs to its note-on, which is reported.
    if (FitsMidi(packed) || kind == 0x8) return;
    const Place place{st_.player.currentSection, at.voice,
                      st_.voices[static_cast<std::size_t>(at.voice)].pos};
    Warn(place, Uncarried(packed));
  }
  void Show(const Stamp&, std::string_view) override { ++boxes; }

  void Warn(const Place& place, const std::string& text) {
    const auto key = std::make_tuple(place.section, place.voice, place.offset, text);
    auto it = index_.find(key);
    if (it != index_.end()) {
      ++warnings[it->second].count;
      return;
    }
    if (warnings.size() >= kMaxWarningPlaces) {
      ++moreWarnings;
      return;
    }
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
  std::size_t boxes = 0;

 private:
  const PlayState& st_;
  std::map<std::tuple<int, int, int, std::string>, std::size_t> index_;
};

int VoiceCount(const Song& song, int section) {
  const auto& done = song.voiceDone[static_cast<std::size_t>(section)];
  return static_cast<int>(std::count(done.begin(), done.end(), false));
}

std::string SectionsOfSong(const Song& song) {
  const int n = song.lastSection + 1;
  return "the song has " + std::to_string(n) + (n == 1 ? " section, 00" : " sections, 00") +
         (n > 1 ? " to " + HexPad(n - 1, 2) : std::string());
}

std::string VoicesOfSection(const Song& song, int section) {
  const int n = VoiceCount(song, section);
  return "section " + HexPad(section, 2) + " has " + std::to_string(n) +
         (n == 1 ? " voice" : " voices") + ", and voice numbers end at 3F";
}

// Why a reference left in the text names nothing, when its number is out of range: how many
// sections or voices there are. Empty when the number names something (the reference came
// too late in the order of replacement, or "!P" was written in lower case).
std::string NamesNothing(const Song& song, int section, char kind, const std::string& digits) {
  auto number = [&](std::size_t at) {
    return HexValue(digits[at]) * 16 + HexValue(digits[at + 1]);
  };
  if (kind == 'P' && number(0) > song.lastSection) return " (" + SectionsOfSong(song) + ")";
  if (kind == 'T' && number(0) >= kVoices) return " (" + VoicesOfSection(song, section) + ")";
  if (kind == 'X' && number(0) > song.lastSection) return " (" + SectionsOfSong(song) + ")";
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
      if (s < 0 || s > song.lastSection || v < 0 || v >= kVoices) continue;
      if (!song.voiceDone[static_cast<std::size_t>(s)][static_cast<std::size_t>(v)]) continue;
      const int n = VoiceCount(song, s);
      const std::string last = n > 1 ? " to " + HexPad(n - 1, 2) : std::string();
      const std::string text = "the reference \"" + r.reference + "\" names voice " + HexPad(v, 2) +
                               " of section " + HexPad(s, 2) + ", which has " + std::to_string(n) +
                               (n == 1 ? " voice" : " voices") + " (00" + last +
                               "): it is replaced by spaces only";
      warn(Place{cell.first, cell.second, r.at}, text);
    }
  }
}

// Calls warn(place, text) for each "!P" nn, "!T" nn and "!X" ssvv left in the loaded text.
template <typename Warn>
void WarnReferences(const Song& song, Warn warn) {
  for (int k = 0; k <= song.lastSection; ++k) {
    for (int v = 0; v < kVoices; ++v) {
      const Text& t = song.voiceText[static_cast<std::size_t>(k)][static_cast<std::size_t>(v)];
      for (std::size_t i = 0; i + 3 < t.size(); ++i) {
        if (t[i] != '!' || (t[i + 1] != 'P' && t[i + 1] != 'T' && t[i + 1] != 'X')) continue;
        const std::size_t digits = t[i + 1] == 'X' ? 4 : 2;
        if (i + 2 + digits > t.size()) continue;
        bool hex = true;
        for (std::size_t d = 0; d < digits; ++d) hex = hex && IsUpperHex(t[i + 2 + d]);
        if (!hex) continue;
        warn(Place{k, v, static_cast<int>(i)},
             "the reference \"" + t.substr(i, 2 + digits) + "\" was not replaced" +
                 NamesNothing(song, k, t[i + 1], t.substr(i + 2, digits)) +
                 ": it stays in the text and is read as commands");
      }
    }
  }
}

void PlaceOfByte(std::string_view bytes, std::size_t at, Diagnostic& r) {
  LineAndColumn(bytes, at, r.line, r.column);
}

Diagnostic Warning(std::string message) {
  Diagnostic r;
  r.message = std::move(message);
  return r;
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
      if (bound == OfflineBound::kNone) return "at the tick limit";
      return "stopped there: " + DescribeBound(bound);
    default:
      return EndKindName(end.kind);
  }
}

}  // namespace

CheckResult CheckSong(std::string_view file, std::string_view shownPath,
                      std::optional<std::int32_t> tickLimit, FileEncoding encoding) {
  CheckResult result;
  LoadedFile loaded;
  try {
    DecodeAndLoad(std::string(file), encoding, loaded, LoadFor::kPlaces);
  } catch (const FileTextError& e) {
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
    if (e.HasPlace()) map.emplace(loaded.text, nullptr);
    AppendDiagnostics(result.records, map ? &*map : nullptr, Diagnostic::Severity::kError,
                      e.place(), e.reason(), e.cause());
    result.records.insert(result.records.end(), loaded.warnings.begin(), loaded.warnings.end());
    for (const Diagnostic& r : result.records) result.report += FormatDiagnostic(shownPath, r);
    result.exitStatus = 1;
    return result;
  }
  return CheckLoadedSong(loaded.text, loaded.song, shownPath, tickLimit, loaded.warnings);
}

CheckResult CheckLoadedSong(std::string_view bytes, const Song& song, std::string_view shownPath,
                            std::optional<std::int32_t> tickLimit,
                            const std::vector<Diagnostic>& fileWarnings) {
  std::ostringstream out;
  CheckResult result;
  const SourceMap map(bytes, &song);

  PlayState st = InitialPlayState(song);
  CheckOutput check(st);
  MidiDevice midi(check);
  OfflineClock clock;
  PlayOptions options;
  options.commandLimit = kOfflineCommandLimit;
  options.tickLimit = tickLimit;
  PlayEnd end = Play(song, st, midi, check, clock, options);
  OfflineBound bound = OfflineBound::kNone;
  if (end.kind == EndKind::kInterrupted && clock.reached()) {
    end.kind = EndKind::kLimit;
    bound = OfflineBound::kHour;
  }
  WarnReferences(song, [&](const Place& place, std::string text) { check.Warn(place, text); });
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
    AppendDiagnostics(records, &map, Diagnostic::Severity::kError, end.place, end.reason,
                      end.cause);
    result.exitStatus = 1;
  }
  records.insert(records.end(), fileWarnings.begin(), fileWarnings.end());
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
  for (const Diagnostic& r : records) result.report += FormatDiagnostic(shownPath, r);

  out << "summary of " << shownPath << ":\n";
  out << "  sections: " << song.lastSection + 1 << " (voices in each:";
  for (int k = 0; k <= song.lastSection; ++k) {
    const auto& done = song.voiceDone[static_cast<std::size_t>(k)];
    out << ' ' << std::count(done.begin(), done.end(), false);
  }
  out << ")\n";
  out << "  duration: " << Duration(end.at.ms) << " (" << end.at.pass
      << (end.at.pass == 1 ? " tick" : " ticks") << "), ends " << EndText(end, bound) << '\n';
  out << "  notes: " << check.notes << '\n';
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
  WarnReferences(song, [&](const Place& place, std::string text) {
    if (references == kMaxWarningPlaces) {
      ++more;
      return;
    }
    ++references;
    AppendDiagnostics(out, &map, Diagnostic::Severity::kWarning, place, std::move(text));
  });
  if (more > 0) out.push_back(Warning(std::to_string(more) + " more at other places"));
  return out;
}

}  // namespace quavlo
