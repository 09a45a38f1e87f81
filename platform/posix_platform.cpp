// SPDX-License-Identifier: MIT
// The platform layer on POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/capability.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/exit_status.h"
#include "platform/notice_window.h"
#include "platform/platform.h"
#include "play/text_escape.h"
#include "song/song_error.h"

namespace quavlo {

namespace {

constexpr const char* kStopFileName = "qvstop.dat";
constexpr const char* kLockFileName = "quavlo.lock";

std::string RuntimeDir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg) return xdg;
  return {};
}

// Without a runtime directory the control files live in a directory of the user's own,
// which no one else can enter: a file that another user planted in /tmp cannot stand in for
// them.
std::string PrivateDir() {
  return "/tmp/quavlo-" + std::to_string(geteuid());
}

std::string ControlDir() {
  const std::string dir = RuntimeDir();
  return dir.empty() ? PrivateDir() : dir;
}

std::string ControlPath(const char* name) {
  return ControlDir() + "/" + name;
}

// Why the private directory cannot be used, from its lstat; empty when it can.
std::string RefusePrivateDir(const std::string& dir, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "the directory " + dir + " is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  if (st.st_uid != geteuid()) return "the directory " + dir + " belongs to another user";
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "the directory " + dir + " is open to other users (mode " + mode + ")";
  }
  return {};
}

// Opens the private directory, made (mode 0700) when missing and create is set, and accepts
// only a directory of the user's own that is closed to everyone else; -1 with a reason on
// refusal. errno is ENOENT for a missing directory that was not to be made.
int OpenPrivateDir(bool create, std::string& why) {
  const std::string dir = PrivateDir();
  if (create && mkdir(dir.c_str(), 0700) == 0) chmod(dir.c_str(), 0700);  // whatever the umask
  struct stat before {};
  if (lstat(dir.c_str(), &before) != 0) {
    const int err = errno;
    why = "the directory " + dir + " cannot be used: " + std::strerror(err);
    errno = err;
    return -1;
  }
  why = RefusePrivateDir(dir, before);
  if (!why.empty()) {
    errno = EACCES;
    return -1;
  }
  // The directory opened is the one examined, not one put in its place since.
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_dev != before.st_dev || st.st_ino != before.st_ino ||
      !RefusePrivateDir(dir, st).empty()) {
    why = "the directory " + dir + " changed while it was opened";
    if (fd >= 0) close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// Opens a per-user control file without following a symbolic link, creating it 0600 when
// create is set, and accepts only a regular file of our own. Returns -1 with a reason on
// refusal; errno is ENOENT when the file (or the private directory) is missing.
int OpenOwnFile(const char* name, std::string& why, bool create = true) {
  int dirFd = AT_FDCWD;
  std::string path = ControlPath(name);
  if (RuntimeDir().empty()) {
    dirFd = OpenPrivateDir(create, why);
    if (dirFd < 0) return -1;
    path = name;
  }
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
  const int fd = openat(dirFd, path.c_str(), flags, 0600);
  const int err = errno;
  if (dirFd != AT_FDCWD) close(dirFd);
  if (fd < 0) {
    why = err == ELOOP    ? "it is a symbolic link"
          : err == EISDIR ? "it is not a regular file"
                          : std::strerror(err);
    errno = err;
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    why = std::strerror(errno);
    close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "it is not a regular file";
    close(fd);
    return -1;
  }
  if (st.st_uid != geteuid()) {
    why = "it belongs to another user";
    close(fd);
    return -1;
  }
  return fd;
}

// The lock of the whole file, for writing. A POSIX record lock rather than flock, so that
// another process can test for it (F_GETLK) without taking it, which could turn a player
// that starts at that moment away.
struct flock WholeFileLock() {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

std::atomic<int> gSignal{0};

extern "C" void OnStopSignal(int signo) {
  gSignal.store(signo);
}

// Ctrl-Z and SIGCONT. While live play waits, a suspension is armed: the handler only notes
// the request, and the wait silences every channel before it stops the player.
std::atomic<bool> gSuspendArmed{false};
std::atomic<bool> gSuspendRequested{false};
std::atomic<bool> gContinued{false};
Suspension* gSuspension = nullptr;  // the playing thread's

extern "C" void OnSuspendSignal(int) {
  if (gSuspendArmed.load()) {
    gSuspendRequested.store(true);
    return;
  }
  raise(SIGSTOP);  // no wait of play takes it: stop at once, as by default
}

extern "C" void OnContinueSignal(int) {
  gContinued.store(true);
}

// What each kind of file that play refuses is called.
std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is a device, not a regular file";
}

constexpr std::int64_t kNsPerMs = 1000000;

// A low real-time priority: above every ordinary process, below the audio threads that
// render what the player sends.
constexpr int kPlayPriority = 10;

std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void PrepareStandardStreams() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

bool DisplayNamed() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::FILE* CreateNewFile(const std::filesystem::path& path, bool update,
                         const std::filesystem::path* like) {
  struct stat model {};
  const bool keep = like != nullptr && stat(like->c_str(), &model) == 0 && S_ISREG(model.st_mode);
  // A file that takes another's permissions is private until it has them: a target of 0600
  // never has its text in a file that others may read.
  const int fd =
      open(path.c_str(), (update ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
           keep ? 0600 : 0666);
  if (fd < 0) return nullptr;
  if (keep) {
    // The owner only root may give; the group its owner may, to a group of its own. The mode
    // comes after them (a change of owner may clear bits of it), its rwx bits only: no set-ID
    // bit is given to a file written anew.
    if (fchown(fd, model.st_uid, model.st_gid) != 0) {
      [[maybe_unused]] const int group = fchown(fd, static_cast<uid_t>(-1), model.st_gid);
    }
    [[maybe_unused]] const int mode = fchmod(fd, model.st_mode & 0777);
  }
  std::FILE* file = fdopen(fd, update ? "w+b" : "wb");
  if (!file) {
    const int saved = errno;
    close(fd);
    unlink(path.c_str());
    errno = saved;
  }
  return file;
}

namespace {
FileId IdOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}
}  // namespace

std::optional<FileId> IdentityOf(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return IdOf(st);
}

std::optional<FileId> StdinFileIdentity() {
  struct stat st {};
  if (fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return IdOf(st);
}

namespace {

#ifdef __linux__
// inotify on the directories: a write in place, a new file renamed over the old one, or the
// old one deleted and created again. The file's name is followed through symbolic links, each
// link's directory watched for the link's name and the last directory for the file's, so that
// a save through a link (or a link pointed elsewhere) is seen. A directory that goes away (the
// folder deleted and made again) is looked for again, every kRetry, until it is back. Events
// for other names in the directories are passed by.
class InotifyWatch : public FileWatch {
 public:
  InotifyWatch(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~InotifyWatch() override { ::close(fd_); }
  InotifyWatch(const InotifyWatch&) = delete;
  InotifyWatch& operator=(const InotifyWatch&) = delete;

  // Watches the directories on the file's way; false, with the reason, when the first of them
  // cannot be watched.
  bool Start(std::string& why) {
    Rewatch();
    why = blind_;
    return !watched_.empty();
  }

  bool Changed() override {
    bool changed = false;
    bool lost = false;
    alignas(inotify_event) char buf[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;  // EAGAIN: nothing more now
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if ((e->mask & IN_Q_OVERFLOW) != 0) {
          changed = lost = true;  // a lost queue: anything may have changed
          continue;
        }
        const auto w = watched_.find(e->wd);
        if (w == watched_.end()) continue;  // a directory no longer on the way
        // The directory itself gone or moved: the file may have changed, and the way to it.
        if ((e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
          changed = lost = true;
        } else if (e->len > 0 &&
                   std::find(w->second.begin(), w->second.end(), e->name) != w->second.end()) {
          changed = true;
          lost = lost || links_ > 0;  // a link on the way may point elsewhere now
        }
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (lost || (!blind_.empty() && now >= nextLook_)) {
      const bool wasBlind = !blind_.empty();
      Rewatch();
      nextLook_ = now + kRetry;
      // Seen again: the file may be there already (else its creation is seen).
      struct stat st {};
      if (wasBlind && blind_.empty() && ::lstat(path_.c_str(), &st) == 0) changed = true;
    }
    return changed;
  }

  std::string Blind() const override { return blind_; }

 private:
  static constexpr auto kRetry = std::chrono::milliseconds(50);
  static constexpr int kMaxLinks = 40;  // as the system's own bound on links in a name

  // Watches each directory on the file's way, and stops watching the ones no longer on it.
  void Rewatch() {
    constexpr std::uint32_t kEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE |
                                      IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                      IN_MOVE_SELF;
    std::map<int, std::vector<std::string>> now;
    blind_.clear();
    links_ = 0;
    std::filesystem::path at = path_;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
      std::filesystem::path dir = at.parent_path();
      if (dir.empty()) dir = ".";
      const int wd = ::inotify_add_watch(fd_, dir.c_str(), kEvents);
      if (wd < 0) {
        blind_ = "cannot watch the folder " + dir.string() + ": " + std::strerror(errno);
        break;
      }
      now[wd].push_back(at.filename().string());
      struct stat st {};
      if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
      std::error_code ec;
      const std::filesystem::path target = std::filesystem::read_symlink(at, ec);
      if (ec) break;
      ++links_;
      at = target.is_absolute() ? target : dir / target;
    }
    for (const auto& [wd, names] : watched_) {
      if (now.count(wd) == 0) ::inotify_rm_watch(fd_, wd);
    }
    watched_ = std::move(now);
  }

  int fd_;
  std::filesystem::path path_;
  std::map<int, std::vector<std::string>> watched_;  // each directory's names on the way
  int links_ = 0;
  std::string blind_;
  std::chrono::steady_clock::time_point nextLook_{};
};
#else
// Without inotify: the file's identity, size and time of change, compared at each call.
class StatWatch : public FileWatch {
 public:
  explicit StatWatch(std::string path) : path_(std::move(path)) { last_ = Look(); }
  bool Changed() override {
    const std::string now = Look();
    if (now == last_) return false;
    last_ = now;
    return true;
  }

 private:
  std::string Look() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return "missing";
    return std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino) + ' ' +
           std::to_string(st.st_size) + ' ' + std::to_string(st.st_mtime);
  }
  std::string path_;
  std::string last_;
};
#endif

}  // namespace

std::unique_ptr<FileWatch> WatchFile(const std::filesystem::path& path, std::string& why) {
#ifdef __linux__
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return nullptr;
  }
  auto watch = std::make_unique<InotifyWatch>(fd, path);
  if (!watch->Start(why)) return nullptr;
  return watch;
#else
  (void)why;
  return std::make_unique<StatWatch>(path.string());
#endif
}

PlayFile OpenPlayFile(const std::filesystem::path& path, PlayFileUse use) {
  PlayFile r;
  const bool reading = use == PlayFileUse::kReadSong;
  // O_NONBLOCK: the open of a FIFO returns at once (for writing without a reader it fails with
  // ENXIO); the kind is then read from the open file itself.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (reading ? O_RDONLY : O_WRONLY);
  if (use == PlayFileUse::kWriteLog) flags |= O_CREAT;
  const int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (err == ENXIO && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      r.refused = true;
      r.why = KindOf(st.st_mode);
    } else {
      r.why = std::strerror(err);
    }
    return r;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    r.why = std::strerror(errno);
    close(fd);
    return r;
  }
  if (!S_ISREG(st.st_mode) && (reading || !S_ISCHR(st.st_mode))) {
    r.refused = true;
    r.why = KindOf(st.st_mode);
    close(fd);
    return r;
  }
  if (use == PlayFileUse::kCheckLog) {
    close(fd);
    return r;
  }
  // Reads and writes wait as usual from here (a terminal's may have to).
  const int fl = fcntl(fd, F_GETFL);
  if ((fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) ||
      (use == PlayFileUse::kWriteLog && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)) {
    r.why = std::strerror(errno);
    close(fd);
    return r;
  }
  r.file.reset(fdopen(fd, reading ? "rb" : "wb"));
  if (!r.file) {
    r.why = std::strerror(errno);
    close(fd);
  }
  return r;
}

const char* StopFileHelp() {
  return "$XDG_RUNTIME_DIR/qvstop.dat, or /tmp/quavlo-UID/qvstop.dat without XDG_RUNTIME_DIR";
}

std::string StopFilePath() {
  return ControlPath(kStopFileName);
}

bool StopFile::Poll() {
  std::string why;
  const int fd = OpenOwnFile(kStopFileName, why);
  if (fd < 0) {
    if (!warned_) {
      std::cerr << "quavlo: warning: not using the stop-signal file " << EscapeUtf8(path_) << ": "
                << EscapeUtf8(why) << "\n";
      warned_ = true;
    }
    return false;
  }
  unsigned char first = 0;
  const ssize_t n = pread(fd, &first, 1, 0);
  bool requested = false;
  if (n == 1 && first == 1) {
    const unsigned char zero = 0;
    if (pwrite(fd, &zero, 1, 0) != 1) {
      close(fd);
      throw SongError("cannot write the stop-signal file " + path_ + ": " + std::strerror(errno));
    }
    requested = true;
  }
  close(fd);
  return requested;
}

int RequestStop() {
  const std::string path = StopFilePath();
  std::string why;
  const int fd = OpenOwnFile(kStopFileName, why);
  if (fd < 0) {
    std::cerr << "quavlo: cannot use the stop-signal file " << EscapeUtf8(path) << ": "
              << EscapeUtf8(why) << "\n";
    return kExitFailure;
  }
  const unsigned char one = 1;
  const bool ok = pwrite(fd, &one, 1, 0) == 1;
  close(fd);
  if (!ok) {
    std::cerr << "quavlo: cannot write the stop-signal file " << EscapeUtf8(path) << "\n";
    return kExitFailure;
  }
  return kExitOk;
}

void WithdrawStopRequest() {
  std::string why;
  const int fd = OpenOwnFile(kStopFileName, why, false);
  if (fd < 0) return;
  unsigned char first = 0;
  if (pread(fd, &first, 1, 0) == 1 && first == 1) {
    const unsigned char zero = 0;
    if (pwrite(fd, &zero, 1, 0) != 1) {
      std::cerr << "quavlo: warning: cannot withdraw the stop request in "
                << EscapeUtf8(StopFilePath()) << ": " << std::strerror(errno) << "\n";
    }
  }
  close(fd);
}

PlayerPresence FindPlayer(std::string& why) {
  const std::string path = ControlPath(kLockFileName);
  // Every player makes its lock file (and the private directory) before it plays.
  const int fd = OpenOwnFile(kLockFileName, why, false);
  if (fd < 0) {
    if (errno == ENOENT) return PlayerPresence::kNone;
    why = "the lock file " + path + ": " + why;
    return PlayerPresence::kUnknown;
  }
  struct flock lock = WholeFileLock();
  const int rc = fcntl(fd, F_GETLK, &lock);
  const int err = errno;
  close(fd);
  if (rc != 0) {
    why = "the lock file " + path + " cannot be tested: " + std::strerror(err);
    return PlayerPresence::kUnknown;
  }
  return lock.l_type == F_UNLCK ? PlayerPresence::kNone : PlayerPresence::kPlaying;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);
}

bool InstanceLock::Acquire(std::string& error) {
  const std::string path = ControlPath(kLockFileName);
  std::string why;
  fd_ = OpenOwnFile(kLockFileName, why);
  if (fd_ < 0) {
    // Without a usable lock file the instance check cannot be made; play goes on.
    std::cerr << "quavlo: warning: not using the lock file " << EscapeUtf8(path) << ": "
              << EscapeUtf8(why) << "\n";
    return true;
  }
  struct flock lock = WholeFileLock();
  if (fcntl(fd_, F_SETLK, &lock) != 0) {
    const int err = errno;
    close(fd_);
    fd_ = -1;
    if (err == EACCES || err == EAGAIN) {
      error = "another quavlo is already playing";
      return false;
    }
    // No locks on this file system (ENOLCK, say): the check cannot be made; play goes on.
    std::cerr << "quavlo: warning: cannot lock " << EscapeUtf8(path) << ": " << std::strerror(err)
              << "\n";
  }
  return true;
}

void InstallStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a signal ends a sleep or a blocking read at once
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = OnSuspendSignal;
  sigaction(SIGTSTP, &sa, nullptr);
  sa.sa_handler = OnContinueSignal;
  sigaction(SIGCONT, &sa, nullptr);
}

void SetSuspension(Suspension* suspension) {
  gSuspension = suspension;
  gSuspendArmed.store(suspension != nullptr);
  // A Ctrl-Z that came while it was armed and that no wait took: stop now.
  if (!suspension && gSuspendRequested.exchange(false)) raise(SIGSTOP);
}

std::int64_t SuspendIfRequested() {
  if (!gSuspendRequested.exchange(false)) return 0;
  const std::int64_t stopped = MonotonicNs();  // the silence is no play time either
  if (gSuspension) gSuspension->BeforeStop();
  raise(SIGSTOP);           // returns once the player is continued
  gContinued.store(false);  // this SIGCONT is answered here
  return std::max<std::int64_t>(1, (MonotonicNs() - stopped) / 1000);
}

int PendingSignal() {
  return gSignal.load();
}

SteadyClock::SteadyClock() : startNs_(MonotonicNs()), originNs_(startNs_) {
  // The playing thread wakes as close to each deadline as the system lets it: the smallest
  // timer slack, and a real-time priority where one is granted (silently none where it is
  // not). The outputs' own threads (audio, JACK) were started before and keep theirs.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  sched_param sp{};
  sp.sched_priority = kPlayPriority;
  sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &sp);
}

bool SteadyClock::WaitUntil(std::int64_t ms) {
  for (;;) {
    if (PendingSignal() != 0) return false;
    if (const std::int64_t lost = SuspendIfRequested(); lost > 0) {
      startNs_ += lost * 1000;  // the time stopped is no play time
      if (gSuspension) gSuspension->Reanchored(ms, lost);
      continue;
    }
    const bool continued = gContinued.exchange(false);
    const std::int64_t deadline = startNs_ + ms * kNsPerMs;
    const std::int64_t late = MonotonicNs() - deadline;
    if (late >= 0) {
      Reanchor(late, continued, ms);
      return PendingSignal() == 0;
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadline / 1000000000);
    ts.tv_nsec = static_cast<long>(deadline % 1000000000);
    // A signal (SIGCONT among them) breaks the sleep: the loop looks again.
    const int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    if (rc != 0 && rc != EINTR) return PendingSignal() == 0;
  }
}

bool SteadyClock::Reanchor(std::int64_t lateNs, bool continued, std::int64_t ms) {
  // After a SIGCONT every whole millisecond missed was lost while stopped; otherwise only a
  // miss beyond the stall threshold is taken for one.
  const std::int64_t threshold = continued ? kNsPerMs : kStallMicros * 1000;
  if (lateNs <= threshold) return false;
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

namespace {

// True when standard input is a terminal that has hung up (its window closed): the system
// answers it with EIO from then on.
bool TerminalHungUp() {
  termios t{};
  return tcgetattr(STDIN_FILENO, &t) != 0 && errno == EIO;
}

// A controlling terminal that hangs up sends SIGHUP, which can come a moment after the end of
// input that the hangup gives: waits for it (a second at most, for a terminal that was not
// the controlling one).
void AwaitHangupSignal() {
  for (int i = 0; i < 100 && PendingSignal() == 0; ++i) poll(nullptr, 0, 10);
}

}  // namespace

bool WaitForEnter() {
  for (;;) {
    if (PendingSignal() != 0) return false;
    // A signal breaks the poll (no SA_RESTART); the timeout covers one that lands between
    // the test above and the poll.
    if (SuspendIfRequested() > 0) continue;  // the box's own time covers the time stopped
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int rc = poll(&in, 1, 100);
    if (rc < 0 && errno != EINTR) return true;
    if (rc <= 0) continue;
    char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') {
      if (n == 0 && TerminalHungUp()) AwaitHangupSignal();
      return PendingSignal() == 0;
    }
  }
}

bool StderrIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}
bool StdinIsTerminal() {
  return isatty(STDIN_FILENO) == 1;
}
void LowerThreadPriority() {
  sched_param sp{};
  sched_setscheduler(0, SCHED_OTHER, &sp);
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);  // this thread only, on Linux
}

bool StdoutIsTerminal() {
  return isatty(STDOUT_FILENO) == 1;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUAVLO_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUAVLO_SANITIZED 1
#endif

#if defined(__linux__) && !defined(QUAVLO_SANITIZED)
namespace {

// Whether the process may lock memory past RLIMIT_MEMLOCK.
bool HoldsIpcLock() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_IPC_LOCK / 32].effective & (1U << (CAP_IPC_LOCK % 32))) != 0;
}

}  // namespace
#endif

void LockMemory() {
#if defined(__linux__) && !defined(QUAVLO_SANITIZED)
  // Under a finite limit, MCL_FUTURE would make every mapping past it fail: an allocation of
  // a reloaded song, say. There the process stays as it is.
  rlimit limit{};
  const bool unlimited = getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
  if (!unlimited && !HoldsIpcLock()) return;
  mlockall(MCL_CURRENT | MCL_FUTURE);  // refused (EPERM, ENOMEM): play goes on unlocked
#endif
}

}  // namespace quavlo
