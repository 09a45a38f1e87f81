// SPDX-License-Identifier: MIT
// The render's audio files through libsndfile: WAV, FLAC, Ogg Vorbis and Opus, into a file
// that libsndfile seeks in through its virtual I/O (a temporary file, renamed over the target
// or copied to standard output once complete: libsndfile cannot write a WAV file to a pipe).
#include "tools/audio_file.h"

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/atomic_file.h"
#include "play/text_escape.h"

namespace quavlo {

namespace {

#ifdef _WIN32
// Renders a recording into an audio file at a path or on standard output. RenderAudioFile has
// OfflineRender feed float samples to an AudioFileSink, which converts them for libsndfile; the
// encoded bytes then reach a FILE through the Io callbacks. Those callbacks share a FileIo that
// keeps the system's error, so messages can give the real reason. Finish has to succeed before the
// file is committed or copied, because closing is what completes it.
std::int64_t Tell(std::FILE* f) {
  return _ftelli64(f);
}
int Seek(std::FILE* f, std::int64_t at, int whence) {
  return _fseeki64(f, at, whence);
}
#else
std::int64_t Tell(std::FILE* f) {
  return ftello(f);
}
int Seek(std::FILE* f, std::int64_t at, int whence) {
  return fseeko(f, static_cast<off_t>(at), whence);
}
#endif

// The file behind libsndfile's virtual I/O, and the first failure of the system's calls.
struct FileIo {
  std::FILE* file;
  // Stays 0 until a seek or write callback fails, and later failures do not replace the first.
  // Failed reads and length queries are not recorded.
  int error = 0;
};

// Measures by seeking to the end, then goes back to where it was, as a length query must not move
// libsndfile's position.
sf_count_t IoLength(void* data) {
  auto* io = static_cast<FileIo*>(data);
  const std::int64_t at = Tell(io->file);
  if (at < 0 || Seek(io->file, 0, SEEK_END) != 0) return -1;
  const std::int64_t end = Tell(io->file);
  if (Seek(io->file, at, SEEK_SET) != 0) return -1;
  return end;
}

sf_count_t IoSeek(sf_count_t offset, int whence, void* data) {
  auto* io = static_cast<FileIo*>(data);
  if (Seek(io->file, offset, whence) != 0) {
    if (!io->error) io->error = errno;
    return -1;
  }
  // libsndfile expects the new position here, not the 0 that the system's seek returns.
  return Tell(io->file);
}

sf_count_t IoRead(void* into, sf_count_t count, void* data) {
  auto* io = static_cast<FileIo*>(data);
  return static_cast<sf_count_t>(std::fread(into, 1, static_cast<std::size_t>(count), io->file));
}

sf_count_t IoWrite(const void* from, sf_count_t count, void* data) {
  auto* io = static_cast<FileIo*>(data);
  const std::size_t n = std::fwrite(from, 1, static_cast<std::size_t>(count), io->file);
  // The short count tells libsndfile that the write failed; errno is saved at once, before another
  // call can change it.
  if (n != static_cast<std::size_t>(count) && !io->error) io->error = errno;
  return static_cast<sf_count_t>(n);
}

sf_count_t IoTell(void* data) {
  return Tell(static_cast<FileIo*>(data)->file);
}

// The bit depth counts only for WAV and FLAC: 24 and 32 pick their own subformat and other values
// give 16-bit PCM. Vorbis and Opus ignore it.
int SubformatOf(const AudioFileSettings& file) {
  switch (file.format) {
    case AudioFormat::kOgg:
      return SF_FORMAT_VORBIS;
    case AudioFormat::kOpus:
      return SF_FORMAT_OPUS;
    case AudioFormat::kWav:
    case AudioFormat::kFlac:
      break;
  }
  return file.bits == 24 ? SF_FORMAT_PCM_24 : file.bits == 32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16;
}

SF_INFO InfoOf(const AudioFileSettings& file, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  // Opus shares the Ogg container with Vorbis, so both take the last branch and differ only in
  // subformat.
  const int major = file.format == AudioFormat::kWav    ? SF_FORMAT_WAV
                    : file.format == AudioFormat::kFlac ? SF_FORMAT_FLAC
                                                        : SF_FORMAT_OGG;
  info.format = major | SubformatOf(file);
  return info;
}

std::string CannotWrite(const std::string& output, const std::string& why) {
  return "cannot write " +
         (output == "-" ? std::string("to standard output") : EscapeUtf8(output)) + ": " + why;
}

// Copies file from its start to standard output.
bool CopyToStdout(std::FILE* file, std::string& error) {
  std::vector<char> buffer(1 << 16);
  if (Seek(file, 0, SEEK_SET) != 0) {
    error = std::strerror(errno);
    return false;
  }
  // A short read means the end or an error, so its bytes are written before the two are told
  // apart. 150000 bytes go as 65536, 65536 and 18928; a file of exactly 131072 needs a third read
  // that returns 0.
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
    if (n > 0 && std::fwrite(buffer.data(), 1, n, stdout) != n) break;
    if (n < buffer.size()) {
      if (std::ferror(file)) break;
      // Buffered bytes can still fail to go out, so success is claimed only after the flush.
      if (std::fflush(stdout) == 0) return true;
      break;
    }
  }
  error = std::strerror(errno);
  return false;
}

}  // namespace

// An empty result means the format can be written; otherwise it is the whole message for the user.
std::string AudioFormatUnavailable(const AudioFileSettings& file, int rate) {
  SF_INFO info = InfoOf(file, rate);
  if (sf_format_check(&info)) return {};
  std::string can;
  for (AudioFormat f :
       {AudioFormat::kWav, AudioFormat::kFlac, AudioFormat::kOgg, AudioFormat::kOpus}) {
    // The alternatives are tried at 16 bits whatever depth was asked for, so the list is about
    // formats, not depths.
    SF_INFO other = InfoOf({f, 16}, rate);
    if (!sf_format_check(&other)) continue;
    can += (can.empty() ? "" : ", ") + std::string(AudioFormatTitle(f));
  }
  return std::string("this quavlo's libsndfile (") + sf_version_string() + ") cannot write " +
         AudioFormatTitle(file.format) + "; it writes " + (can.empty() ? "none of them" : can);
}

// libsndfile is given pointers to io and calls, so both must stay at one address while sf is open.
// That is why this lives on the heap and cannot be copied.
struct AudioFileSink::Impl {
  FileIo io;
  // Filled by position, so the order must match the fields of SF_VIRTUAL_IO.
  SF_VIRTUAL_IO calls{IoLength, IoSeek, IoRead, IoWrite, IoTell};
  SNDFILE* sf = nullptr;
  int bits;
  bool floats;  // the file takes the float samples as they are
  std::vector<std::int16_t> pcm16;
  std::vector<int> pcm32;

  explicit Impl(std::FILE* file) : io{file} {}
  ~Impl() {
    // Reached with sf still open only when Finish was not called; an error from this close is
    // lost.
    if (sf) sf_close(sf);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // What went wrong with the file: the system's reason when it gave one.
  std::string Why() const {
    return io.error ? std::strerror(io.error) : std::string(sf_strerror(sf));
  }
};

AudioFileSink::AudioFileSink(std::FILE* file, const AudioFileSettings& settings, int rate)
    : impl_(std::make_unique<Impl>(file)) {
  SF_INFO info = InfoOf(settings, rate);
  impl_->bits = settings.bits;
  impl_->floats = settings.format == AudioFormat::kOgg || settings.format == AudioFormat::kOpus ||
                  settings.bits == 32;
  impl_->sf = sf_open_virtual(&impl_->calls, SFM_WRITE, &info, &impl_->io);
  if (!impl_->sf) {
    // No handle exists after a failed open, and a null one asks libsndfile for the error of that
    // open.
    error_ = impl_->io.error ? std::strerror(impl_->io.error) : sf_strerror(nullptr);
  }
}

AudioFileSink::~AudioFileSink() = default;

// count is in samples, not frames, so with two interleaved channels it must be even.
bool AudioFileSink::Take(const float* samples, std::size_t count) {
  Impl& m = *impl_;
  if (!m.sf) return false;
  const auto n = static_cast<sf_count_t>(count);
  sf_count_t written = 0;
  if (m.floats) {
    written = sf_write_float(m.sf, samples, n);
  } else if (m.bits == 16) {
    // The 16-bit samples of the in-memory render, to the bit.
    m.pcm16.resize(count);
    for (std::size_t i = 0; i < count; ++i) m.pcm16[i] = Pcm16(samples[i]);
    written = sf_write_short(m.sf, m.pcm16.data(), n);
  } else {
    // 24 bits in the high bytes of an int, as libsndfile takes them.
    m.pcm32.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      // 8388607 is the largest 24-bit value, and times 256 moves it into the high bytes: 0.5
      // becomes 4194304, then 1073741824. Samples must lie within -1 to 1 for the product to fit
      // an int.
      m.pcm32[i] = static_cast<int>(std::lround(static_cast<double>(samples[i]) * 8388607.0)) * 256;
    }
    written = sf_write_int(m.sf, m.pcm32.data(), n);
  }
  if (written == n) return true;
  error_ = m.Why();
  return false;
}

bool AudioFileSink::Finish() {
  Impl& m = *impl_;
  if (!m.sf) return false;
  const int status = sf_close(m.sf);
  // Cleared so that the destructor does not close it again; a later Take or Finish then returns
  // false.
  m.sf = nullptr;
  // A recorded system error fails the file even when the close itself reports success.
  if (status == 0 && !m.io.error) return true;
  error_ = m.io.error ? std::strerror(m.io.error) : sf_error_number(status);
  return false;
}

std::string RenderAudioFile(const Recording& rec, const RenderSettings& settings,
                            const AudioFileSettings& file, const std::string& output,
                            RenderedLevel& level, RenderProgress* progress) {
  // Format and settings are checked before any file is opened, so a refusal leaves nothing behind.
  if (std::string no = AudioFormatUnavailable(file, settings.sampleRate); !no.empty()) return no;
  const OfflineRender render(settings);
  if (!render.error().empty()) return render.error();
  const bool toStdout = output == "-";
  std::string error;
  // The float pass goes beside the target (twice the room of 16-bit frames), or, for standard
  // output, into the system's temporary files as the finished file does.
  using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
  FilePtr tempScratch(nullptr, &std::fclose);
  FilePtr tempOut(nullptr, &std::fclose);
  // Built for "-" as well, but opened only when the output is a path.
  AtomicFile scratchFile(output);
  AtomicFile outFile(output);
  std::FILE* scratch = nullptr;
  std::FILE* out = nullptr;
  if (toStdout) {
    tempScratch.reset(std::tmpfile());
    tempOut.reset(std::tmpfile());
    if (!tempScratch || !tempOut) {
      return std::string("cannot create a temporary file: ") + std::strerror(errno);
    }
    scratch = tempScratch.get();
    out = tempOut.get();
  } else {
    if (!scratchFile.Open(error, true) || !outFile.Open(error, true)) {
      return CannotWrite(output, error);
    }
    scratch = scratchFile.file();
    out = outFile.file();
  }
  // Declared after the owners of out, so on an early return it is destroyed first and can still
  // write while closing.
  AudioFileSink sink(out, file, settings.sampleRate);
  if (!sink.error().empty()) return CannotWrite(output, sink.error());
  error = render.Render(rec, scratch, sink, level, progress);
  // The sink's error goes first because it holds the reason a write failed, and gets the output's
  // name added.
  if (!sink.error().empty()) return CannotWrite(output, sink.error());
  if (!error.empty()) return error;
  if (!sink.Finish()) return CannotWrite(output, sink.error());
  // Finish has let go of the file by now, so the sink's destructor does not touch it after the
  // commit.
  if (toStdout ? !CopyToStdout(out, error) : !outFile.Commit(error)) {
    return CannotWrite(output, error);
  }
  return {};
}

}  // namespace quavlo
