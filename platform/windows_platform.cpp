// SPDX-License-Identifier: MIT
// The platform layer on Windows.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// windows.h names MessageBoxW "MessageBox": the player has a class of that name.
#undef MessageBox
#include <mmsystem.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "platform/command_tail.h"
#include "platform/exit_status.h"
#include "platform/notice_window.h"
#include "platform/platform.h"
#include "platform/signal_cleanup.h"
#include "play/text_escape.h"
#include "song/song_error.h"

namespace quavlo {

namespace {

constexpr const wchar_t* kStopFile = L"C:\\qvstop.dat";
// One player on the machine, as there is one stop-signal file for all of it.
constexpr const wchar_t* kInstanceMutex = L"Global\\quavlo-player";

std::string Utf8(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring w = n > 0 ? std::wstring(text, n) : L"error " + std::to_wstring(code);
  if (text) LocalFree(text);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L'.')) w.pop_back();
  return Utf8(w);
}

// Opens the stop-signal file for reading and writing, created empty when missing. Others may
// read and write it while the player holds it, which it does only for a moment.
HANDLE OpenStopFile() {
  return CreateFileW(kStopFile, GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool WriteFirstByte(HANDLE file, unsigned char byte) {
  OVERLAPPED at{};  // offset 0
  DWORD written = 0;
  return WriteFile(file, &byte, 1, &written, &at) && written == 1;
}

std::atomic<int> gSignal{0};

Suspension* gSuspension = nullptr;  // the playing thread's

// Signal numbers as POSIX gives them, so that the exit statuses are the same.
constexpr int kSigHup = 1;
constexpr int kSigInt = 2;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      gSignal.store(kSigInt);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this handler returns: give the play loop the time to silence
      // the channels and end the program itself (Windows allows about five seconds).
      gSignal.store(kSigHup);
      Sleep(4000);
      return TRUE;
    default:
      return FALSE;
  }
}

std::int64_t QpcFrequency() {
  LARGE_INTEGER f{};
  QueryPerformanceFrequency(&f);
  return f.QuadPart;
}

std::int64_t MonotonicNs() {
  static const std::int64_t frequency = QpcFrequency();
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const std::int64_t ticks = now.QuadPart;
  return ticks / frequency * 1000000000 + ticks % frequency * 1000000000 / frequency;
}

void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

std::vector<std::string> ProgramArguments(int, char**) {
  std::vector<std::string> args;
  for (const std::wstring& a : TailArguments(CommandTail(GetCommandLineW()))) {
    args.push_back(Utf8(a));
  }
  return args;
}

void PrepareStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
}

bool DisplayNamed() {
  return true;
}

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
  const std::wstring wideMode(mode, mode + std::strlen(mode));
  return _wfopen(path.c_str(), wideMode.c_str());
}

std::FILE* CreateNewFile(const std::filesystem::path& path, bool update,
                         const std::filesystem::path* /*like*/) {
  // The reparse point itself: a link at the name is an entry that is there, not a way to
  // make the file it leads to.
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_WRITE | (update ? GENERIC_READ : 0),
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    switch (GetLastError()) {
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        errno = EEXIST;
        break;
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        errno = ENOENT;
        break;
      case ERROR_FILENAME_EXCED_RANGE:
        errno = ENAMETOOLONG;
        break;
      case ERROR_ACCESS_DENIED:
        errno = EACCES;
        break;
      default:
        errno = EIO;
    }
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                 _O_BINARY | (update ? _O_RDWR : _O_WRONLY));
  if (fd < 0) {
    CloseHandle(handle);
    DeleteFileW(path.c_str());
    errno = EIO;
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, update ? "w+b" : "wb");
  if (!file) {
    _close(fd);
    DeleteFileW(path.c_str());
    errno = EIO;
  }
  return file;
}

namespace {
std::optional<FileId> IdentityOfHandle(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file, &info) == 0) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}
}  // namespace

std::optional<FileId> IdentityOf(const std::filesystem::path& path) {
  // No access asked for: the identity of a file another program holds open is still read.
  const HANDLE file =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileId> id = IdentityOfHandle(file);
  CloseHandle(file);
  return id;
}

std::optional<FileId> StdinFileIdentity() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE || GetFileType(in) != FILE_TYPE_DISK) {
    return std::nullopt;
  }
  return IdentityOfHandle(in);
}

namespace {

// ReadDirectoryChangesW on the directory, overlapped, so that a look never waits: a write in
// place, a new file renamed over the old one, or the old one deleted and created again. A
// directory that can no longer be watched (removed: the read fails) is let go, so that it can
// be made again, and opened again every kRetry until it is back.
class DirectoryWatch : public FileWatch {
 public:
  DirectoryWatch(std::filesystem::path dir, HANDLE event, std::wstring name)
      : path_(std::move(dir)), event_(event), name_(std::move(name)) {}
  ~DirectoryWatch() override {
    Close();
    CloseHandle(event_);
  }
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // Opens the directory and issues the first read; false, with the reason, when it cannot.
  bool Open(std::string& why) {
    dir_ = CreateFileW(path_.c_str(), FILE_LIST_DIRECTORY,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (dir_ == INVALID_HANDLE_VALUE) {
      why = Reason();
      return false;
    }
    if (!Issue() || !(identity_ = IdentityOfHandle(dir_))) {
      why = Reason();
      Close();
      return false;
    }
    return true;
  }

  bool Changed() override {
    if (dir_ == INVALID_HANDLE_VALUE) {  // blind: looks for the directory again
      const auto now = std::chrono::steady_clock::now();
      if (now < nextLook_) return false;
      nextLook_ = now + kRetry;
      if (!Open(blind_)) return false;
      blind_.clear();
      // Seen again: the file may be there already (else its creation is seen).
      return GetFileAttributesW((path_ / name_).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    DWORD n = 0;
    if (!GetOverlappedResult(dir_, &overlapped_, &n, FALSE)) {
      if (GetLastError() == ERROR_IO_INCOMPLETE) return false;
      pending_ = false;
      if (!Issue()) Lose();
      return true;
    }
    pending_ = false;
    bool changed = n == 0;  // the system's buffer ran over: anything may have changed
    for (DWORD at = 0; n != 0 && at + sizeof(FILE_NOTIFY_INFORMATION) <= n;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer_ + at);
      const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (CompareStringOrdinal(name.data(), static_cast<int>(name.size()), name_.data(),
                               static_cast<int>(name_.size()), TRUE) == CSTR_EQUAL) {
        changed = true;
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
    if (!Issue()) {
      Lose();
      return true;
    }
    // The file gone with its directory, whose handle may go on reading (a directory removed
    // while open can report nothing more): a directory no longer at its path is let go.
    if (changed && !StillAtPath()) Lose();
    return changed;
  }

  std::string Blind() const override { return blind_; }

 private:
  static constexpr auto kRetry = std::chrono::milliseconds(50);

  std::string Reason() const {
    return "cannot watch the folder " + EscapeUtf8(Utf8(path_.wstring())) + " (error " +
           std::to_string(GetLastError()) + ")";
  }

  bool StillAtPath() const { return IdentityOf(path_) == identity_; }

  bool Issue() {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_;
    constexpr DWORD kWhat = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                            FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_CREATION;
    pending_ = ReadDirectoryChangesW(dir_, buffer_, sizeof buffer_, FALSE, kWhat, nullptr,
                                     &overlapped_, nullptr) != 0;
    return pending_;
  }

  // The directory can no longer be watched: its handle goes (a removed directory is gone
  // only once no handle holds it), and the watch is blind until it opens again.
  void Lose() {
    blind_ = Reason();
    Close();
    nextLook_ = std::chrono::steady_clock::now() + kRetry;
  }

  void Close() {
    if (dir_ == INVALID_HANDLE_VALUE) return;
    if (pending_) {
      CancelIoEx(dir_, &overlapped_);
      DWORD n = 0;
      GetOverlappedResult(dir_, &overlapped_, &n, TRUE);
      pending_ = false;
    }
    CloseHandle(dir_);
    dir_ = INVALID_HANDLE_VALUE;
  }

  std::filesystem::path path_;
  HANDLE dir_ = INVALID_HANDLE_VALUE;
  HANDLE event_;
  std::wstring name_;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
  std::optional<FileId> identity_;  // the directory's, as opened
  std::string blind_;
  std::chrono::steady_clock::time_point nextLook_{};
  alignas(DWORD) BYTE buffer_[16384];
};

}  // namespace

std::unique_ptr<FileWatch> WatchFile(const std::filesystem::path& path, std::string& why) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = L".";
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    why = "cannot watch its folder (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  auto watch = std::make_unique<DirectoryWatch>(dir, event, path.filename().wstring());
  if (!watch->Open(why)) return nullptr;
  return watch;
}

PlayFile OpenPlayFile(const std::filesystem::path& path, PlayFileUse use) {
  PlayFile r;
  const bool reading = use == PlayFileUse::kReadSong;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    r.refused = reading;  // as on POSIX, a directory as the log is a log that cannot be opened
    r.why = reading ? "it is a directory" : "Is a directory";
    return r;
  }
  if (use == PlayFileUse::kCheckLog) return r;
  // The log in text mode: its lines end in CR LF, as Windows files do.
  r.file.reset(_wfopen(path.c_str(), reading ? L"rb" : L"w"));
  if (!r.file) {
    r.why = std::strerror(errno);
    return r;
  }
  struct _stat64 st {};
  if (_fstat64(_fileno(r.file.get()), &st) == 0 && (st.st_mode & _S_IFMT) != _S_IFREG &&
      (reading || (st.st_mode & _S_IFMT) != _S_IFCHR)) {
    r.file.reset();
    r.refused = true;
    r.why = "it is a device, not a regular file";
  }
  return r;
}

const char* StopFileHelp() {
  return "C:\\qvstop.dat";
}

std::string StopFilePath() {
  return Utf8(kStopFile);
}

bool StopFile::Poll() {
  const HANDLE file = OpenStopFile();
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    // Held without sharing by another program for the moment: the next poll looks again.
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return false;
    if (!warned_) {
      std::cerr << "quavlo: warning: not using the stop-signal file " << path_ << ": "
                << SystemMessage(err) << "\n";
      warned_ = true;
    }
    return false;
  }
  unsigned char first = 0;
  DWORD read = 0;
  OVERLAPPED at{};  // offset 0
  bool requested = false;
  if (ReadFile(file, &first, 1, &read, &at) && read == 1 && first == 1) {
    if (!WriteFirstByte(file, 0)) {
      const DWORD err = GetLastError();
      CloseHandle(file);
      throw SongError("cannot write the stop-signal file " + path_ + ": " + SystemMessage(err));
    }
    requested = true;
  }
  CloseHandle(file);
  return requested;
}

int RequestStop() {
  const std::string path = StopFilePath();
  const HANDLE file = OpenStopFile();
  if (file == INVALID_HANDLE_VALUE) {
    std::cerr << "quavlo: cannot use the stop-signal file " << path << ": "
              << SystemMessage(GetLastError()) << "\n";
    return kExitFailure;
  }
  const bool ok = WriteFirstByte(file, 1);
  CloseHandle(file);
  if (!ok) {
    std::cerr << "quavlo: cannot write the stop-signal file " << path << "\n";
    return kExitFailure;
  }
  return kExitOk;
}

void WithdrawStopRequest() {
  const HANDLE file = OpenStopFile();
  if (file == INVALID_HANDLE_VALUE) return;
  unsigned char first = 0;
  DWORD read = 0;
  OVERLAPPED at{};  // offset 0
  if (ReadFile(file, &first, 1, &read, &at) && read == 1 && first == 1 &&
      !WriteFirstByte(file, 0)) {
    std::cerr << "quavlo: warning: cannot withdraw the stop request in " << StopFilePath() << ": "
              << SystemMessage(GetLastError()) << "\n";
  }
  CloseHandle(file);
}

PlayerPresence FindPlayer(std::string& why) {
  // The mutex lives as long as a player holds it open; opening it takes nothing from it.
  const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, kInstanceMutex);
  if (mutex != nullptr) {
    CloseHandle(mutex);
    return PlayerPresence::kPlaying;
  }
  const DWORD err = GetLastError();
  if (err == ERROR_FILE_NOT_FOUND) return PlayerPresence::kNone;
  if (err == ERROR_ACCESS_DENIED) return PlayerPresence::kPlaying;  // another user's player
  why = "the instance mutex: " + SystemMessage(err);
  return PlayerPresence::kUnknown;
}

InstanceLock::~InstanceLock() {
  if (mutex_) CloseHandle(static_cast<HANDLE>(mutex_));
}

bool InstanceLock::Acquire(std::string& error) {
  SetLastError(ERROR_SUCCESS);
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, kInstanceMutex);
  const DWORD err = GetLastError();
  if (mutex == nullptr) {
    // Without the mutex the instance check cannot be made; play goes on.
    std::cerr << "quavlo: warning: cannot create the instance mutex: " << SystemMessage(err)
              << "\n";
    return true;
  }
  if (err == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    error = "another quavlo is already playing";
    return false;
  }
  mutex_ = mutex;
  return true;
}

// The console's Ctrl-C ends a song tool as it always has: the temporary file, still open
// without delete sharing, could not be removed from the handler's thread.
void RemoveOnSignal(const std::filesystem::path&) {}
void ForgetOnSignal(const std::filesystem::path&) {}

void InstallStopSignals() {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int PendingSignal() {
  return gSignal.load();
}

void SetSuspension(Suspension* suspension) {
  gSuspension = suspension;
}

std::int64_t SuspendIfRequested() {
  return 0;
}

SteadyClock::SteadyClock() : startNs_(MonotonicNs()), originNs_(startNs_) {
  // Sleeps of one millisecond, not of the default 15.6: a tick lasts 10 ms at the start tempo.
  timeBeginPeriod(1);
}

bool SteadyClock::WaitUntil(std::int64_t ms) {
  const std::int64_t deadline = startNs_ + ms * 1000000;
  for (;;) {
    PumpMessages();
    if (PendingSignal() != 0) return false;
    const std::int64_t left = deadline - MonotonicNs();
    if (left <= 0) {
      Reanchor(-left, false, ms);
      return true;
    }
    // Sleep (waking for window messages) until about a millisecond before the deadline,
    // then give the processor up turn by turn until it is reached.
    const std::int64_t sleepMs = left / 1000000 - 1;
    if (sleepMs > 0) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(sleepMs), QS_ALLINPUT);
    } else {
      SwitchToThread();
    }
  }
}

bool SteadyClock::Reanchor(std::int64_t lateNs, bool /*continued*/, std::int64_t ms) {
  if (lateNs <= kStallMicros * 1000) return false;
  startNs_ += lateNs;
  if (gSuspension) gSuspension->Reanchored(ms, lateNs / 1000);
  return true;
}

std::int64_t SteadyClock::NowMicros() const {
  return (MonotonicNs() - startNs_) / 1000;
}

std::int64_t SteadyClock::MeasuredMicros() const {
  return (MonotonicNs() - originNs_) / 1000;
}

bool WaitForEnter() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  for (;;) {
    if (PendingSignal() != 0) return false;
    // The timeout lets a Ctrl-C, which the console handler notes on its own thread, end it.
    const DWORD waited = WaitForSingleObject(in, 100);
    if (waited == WAIT_FAILED) return true;
    if (waited != WAIT_OBJECT_0) continue;
    INPUT_RECORD r;
    DWORD n = 0;
    if (!ReadConsoleInputW(in, &r, 1, &n) || n == 0) return PendingSignal() == 0;
    if (r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown &&
        r.Event.KeyEvent.wVirtualKeyCode == VK_RETURN) {
      return PendingSignal() == 0;
    }
  }
}

bool StderrIsTerminal() {
  return IsConsole(STD_ERROR_HANDLE);
}
void LockMemory() {}

bool StdinIsTerminal() {
  return IsConsole(STD_INPUT_HANDLE);
}
void LowerThreadPriority() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

bool StdoutIsTerminal() {
  return IsConsole(STD_OUTPUT_HANDLE);
}

}  // namespace quavlo
