// SPDX-License-Identifier: MIT
// What the program asks of the system: arguments, files, clocks, the single instance.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "play/play_loop.h"

namespace quavlo {

// The program's arguments, in UTF-8, as ParseCommandLine takes them. POSIX: argv after the
// program's name. Windows: the command-line tail after the program's name is the song path as
// it stands (one pair of quotes around all of it removed); a tail that starts with "--" is
// split into options and arguments by the Windows rules.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Standard output writes the bytes it is given (no newline translation on Windows), so that a
// trace is the same on every system. A write to a pipe whose reader has gone fails (EPIPE)
// instead of ending the program (POSIX: SIGPIPE is ignored), so that each output reports its
// own failure and play ends with every channel silenced. So does a write past the limit on a
// file's size (ulimit -f; SIGXFSZ is ignored): it fails with EFBIG, and the tool that wrote
// removes its temporary file.
void PrepareStandardStreams();

// Opens a file as std::fopen does. On Windows by its UTF-16 name, so that a name outside the
// system's code page opens too.
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);

// Creates a file under a name that no directory entry holds yet, open for writing ("wb", or
// "w+b" with update): null with errno EEXIST when anything holds the name, a symbolic link
// included (one that leads nowhere too), which is never followed. POSIX: O_CREAT | O_EXCL |
// O_NOFOLLOW; Windows: CREATE_NEW on the name itself. The new file's permissions are those of
// a file std::fopen makes (0666 less the umask); with like, a regular file, its permission
// bits instead and, where the system allows, its owner and group (POSIX): the file that is
// renamed over it keeps them.
std::FILE* CreateNewFile(const std::filesystem::path& path, bool update,
                         const std::filesystem::path* like = nullptr);

// A file's identity: POSIX its device and inode; Windows its volume and file index.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

// The identity of the file a path names, through any links; none when it names none.
std::optional<FileId> IdentityOf(const std::filesystem::path& path);
// The identity of the file standard input reads when that is a regular file (a redirection,
// "< song.dat"); none for a pipe, a terminal or a device.
std::optional<FileId> StdinFileIdentity();

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Tells when a file may have changed. It watches the file's directory, not the file, so that
// a save that writes a new file and renames it over the old one (or deletes the old one and
// creates it again) counts as well as a write in place; for a file that is a symbolic link,
// the directory of each link on the way to the file too. POSIX: inotify; Windows:
// ReadDirectoryChangesW.
class FileWatch {
 public:
  virtual ~FileWatch() = default;
  // True when something may have happened to the file since the last call. Never waits.
  virtual bool Changed() = 0;
  // Why saves cannot be seen now ("" while they can): a folder on the file's way that is gone
  // or cannot be watched. A watch that cannot see looks again at its calls of Changed, and
  // Changed is true once it sees again.
  virtual std::string Blind() const { return {}; }
};

// Null, with the reason, when the file's directory cannot be watched.
std::unique_ptr<FileWatch> WatchFile(const std::filesystem::path& path, std::string& why);

// What live play opens a file for: the song to read; the log to write, and before that the
// look at the log's kind, which neither creates nor truncates it.
enum class PlayFileUse { kReadSong, kCheckLog, kWriteLog };

struct PlayFile {
  FilePtr file;          // null when refused or not opened (and always for kCheckLog)
  bool refused = false;  // a kind of file that play does not use
  std::string why;       // why it was refused or could not be opened
};

// Opens a file that live play names without ever waiting on it: a FIFO holds an open, or
// every read, until another program opens its other end. The song must be a regular file; the
// log a regular file or a character device (/dev/null, a terminal). A FIFO, a socket, a
// directory or a block device is refused ("it is a FIFO, not a regular file"). A log that is a
// regular file is truncated.
PlayFile OpenPlayFile(const std::filesystem::path& path, PlayFileUse use);

// The stop-signal file: on Windows "C:\qvstop.dat"; on POSIX a fixed per-user path,
// $XDG_RUNTIME_DIR/qvstop.dat, else /tmp/quavlo-UID/qvstop.dat. That directory is made
// (mode 0700) by the first player, and used only while it is a directory of the user's own
// that no one else can enter; the lock file lies beside the stop-signal file.
std::string StopFilePath();
// Where the stop-signal file is, in words for --help.
const char* StopFileHelp();

// Polls the stop-signal file: the first byte 1 is a request, answered by writing 0 over it.
// A missing file is created empty (mode 0600). Anything but a regular file owned by the user
// (a symbolic link, a directory, a FIFO, another user's file) is refused with one warning on
// stderr, and play goes on.
class StopFile : public StopSignal {
 public:
  StopFile() : path_(StopFilePath()) {}
  bool Poll() override;

 private:
  std::string path_;
  bool warned_ = false;
};

// Writes a stop request into the stop-signal file. Returns an exit status.
int RequestStop();
// Writes 0 over a request that is still there (no player took it); silent when there is none.
void WithdrawStopRequest();

// Whether a live player runs, found without taking its lock (POSIX: the lock file; Windows:
// the named mutex). kUnknown, with the reason, when that cannot be told.
enum class PlayerPresence { kNone, kPlaying, kUnknown };
PlayerPresence FindPlayer(std::string& why);

// One live player at a time: an advisory lock on a file beside the stop file (POSIX: a record
// lock, which closing any descriptor of that file in this process would let go; nothing else
// in the player opens it), or on Windows a named mutex.
class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // False when another instance holds the lock.
  bool Acquire(std::string& error);

 private:
  int fd_ = -1;            // POSIX: the locked file
  void* mutex_ = nullptr;  // Windows: the named mutex
};

// Ctrl-C, SIGTERM and SIGHUP end live play: the handlers only note the signal. On Windows the
// console's Ctrl-C and Ctrl-Break count as SIGINT, its closing (and the user's logoff or the
// system's shutdown) as SIGHUP. On POSIX also Ctrl-Z (SIGTSTP) and SIGCONT, taken as
// SetSuspension says.
void InstallStopSignals();
int PendingSignal();  // 0 when none has arrived

// What live play does when it is suspended (Ctrl-Z) and when its schedule is re-anchored.
// Called on the playing thread, from inside a wait.
class Suspension {
 public:
  virtual ~Suspension() = default;
  // Before the player stops: silence every channel.
  virtual void BeforeStop() = 0;
  // The schedule from ms on has moved lostMicros later: a suspension, or a stall.
  virtual void Reanchored(std::int64_t ms, std::int64_t lostMicros) = 0;
};

// While a suspension is set (during live play), Ctrl-Z (SIGTSTP) is taken by the waits below:
// BeforeStop, then the player stops (SIGSTOP); on SIGCONT play goes on where it was, its
// schedule moved by the time lost. Without one, Ctrl-Z stops the player at once. Null ends it.
// Windows has no Ctrl-Z for a console program: it only takes the re-anchoring.
void SetSuspension(Suspension* suspension);

// When Ctrl-Z has come: BeforeStop, stop, and once continued the microseconds stopped (at
// least 1). 0 when it has not come.
std::int64_t SuspendIfRequested();

// Sleeps to absolute deadlines on the monotonic clock, measured from its creation. A signal
// ends the wait at once. On Windows the wait goes on processing the thread's window messages.
// A deadline missed by more than kStallMicros (the machine or the process was stopped), or
// missed at all when the process has just been continued (SIGCONT), re-anchors the schedule:
// the start of play moves by the time missed, so that the ticks after it keep their spacing
// instead of going out in a burst. A smaller miss is caught up: the absolute schedule holds.
class SteadyClock : public Clock {
 public:
  static constexpr std::int64_t kStallMicros = 100'000;

  SteadyClock();
  bool WaitUntil(std::int64_t ms) override;
  // Microseconds since the start of play, on the schedule: the time play was held or stopped
  // left out.
  std::int64_t NowMicros() const;
  // Microseconds since the start of play as measured, the time held or stopped included.
  std::int64_t MeasuredMicros() const;
  // Moves the start of play later by the time play was held (a "!M" box open): the ticks
  // after it keep their pace instead of catching up.
  void Hold(std::int64_t micros) { startNs_ += micros * 1000; }

 private:
  // The wait for ms finds its deadline lateNs past: re-anchors when that is a stall or follows
  // a SIGCONT (continued), and tells the suspension. True when the schedule moved.
  bool Reanchor(std::int64_t lateNs, bool continued, std::int64_t ms);

  std::int64_t startNs_;
  std::int64_t originNs_;  // the start of play, never moved
};

// Waits for a line end (Enter) on stdin, a terminal. Returns false, at once, when a stop
// signal arrives first; true on Enter or at the end of input. Ctrl-Z is taken as in
// SteadyClock's waits.
bool WaitForEnter();

// Puts the calling thread below the player's: the ordinary scheduling (not the real-time
// priority the play thread's clock asks for, which a new thread inherits), niced, for work
// in the background while a song plays.
void LowerThreadPriority();

bool StderrIsTerminal();
bool StdinIsTerminal();
bool StdoutIsTerminal();

// Keeps the process's memory in RAM from here on, the pages mapped now and those mapped later,
// so that no page fault delays a tick (Linux: mlockall). Only where a lock cannot make a later
// allocation fail: with CAP_IPC_LOCK or no limit on locked memory, and not under a sanitizer,
// whose shadow memory is far too large. Elsewhere, and where the system refuses, nothing
// happens and play goes on. Windows: nothing.
void LockMemory();

}  // namespace quavlo
