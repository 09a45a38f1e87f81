// The offline render into a WAV file, written whole through a temporary file or not at all.
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/atomic_file.h"
#include "play/text_escape.h"
#include "tools/render.h"

namespace quavlo {

namespace {

// The samples start here, so this must equal the length of what WavHeader returns: 12 + 24 + 8
// bytes.
constexpr long kHeaderBytes = 44;

// Shifts take the low byte first whatever the machine's byte order: 44100 in 4 bytes becomes 44 AC
// 00 00 in hex.
void Le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string WavHeader(std::int64_t frames, int rate) {
  // A frame is two 16-bit samples, 4 bytes: 44100 frames give 176400.
  const auto data = static_cast<std::uint32_t>(frames * 4);
  std::string h = "RIFF";
  // The RIFF size leaves out the 8 bytes up to its own end, hence 36 and not 44.
  Le(h, 36 + data, 4);
  h += "WAVEfmt ";
  Le(h, 16, 4);
  Le(h, 1, 2);  // PCM
  Le(h, 2, 2);  // stereo
  Le(h, static_cast<std::uint32_t>(rate), 4);
  Le(h, static_cast<std::uint32_t>(rate) * 4, 4);
  Le(h, 4, 2);
  Le(h, 16, 2);
  h += "data";
  Le(h, data, 4);
  return h;
}

}  // namespace

std::string RenderWavFile(const Recording& rec, const RenderSettings& settings,
                          const std::string& output, RenderProgress* progress) {
  const OfflineRender render(settings);
  if (!render.error().empty()) return render.error();

  const std::int64_t total = render.Frames(rec);
  AtomicFile out(output);
  std::string error;
  if (!out.Open(error, true)) return "cannot write " + EscapeUtf8(output) + ": " + error;
  std::FILE* file = out.file();
  bool ok = render.ToFile(rec, file, kHeaderBytes, progress);
  if (ok) {
    const std::string header = WavHeader(total, settings.sampleRate);
    // The flush has to precede the resize below, which goes by path and cannot see bytes still in
    // the stdio buffer.
    ok = std::fseek(file, 0, SEEK_SET) == 0 &&
         std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
         std::fflush(file) == 0;
  }
  std::error_code ec;
  if (ok) {
    // The float frames took twice the room of the 16-bit ones.
    std::filesystem::resize_file(out.tempPath(),
                                 static_cast<std::uintmax_t>(kHeaderBytes + total * 4), ec);
    ok = !ec;
    if (!ok) error = ec.message();
  } else {
    error = std::strerror(errno);
  }
  // Commit runs only after every earlier step has succeeded; otherwise error already holds the
  // reason.
  if (!ok || !out.Commit(error)) return "cannot write " + EscapeUtf8(output) + ": " + error;
  return {};
}

}  // namespace quavlo
