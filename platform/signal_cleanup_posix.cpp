// SPDX-License-Identifier: MIT
// Files removed when a signal ends the program, on POSIX systems.
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/signal_cleanup.h"

namespace quavlo {

namespace {

// A few files at a time; lock-free pointers, so that the handler may read them.
std::atomic<const char*> gFiles[4];

extern "C" void RemoveFilesAndEnd(int signo) {
  for (auto& file : gFiles) {
    if (const char* path = file.exchange(nullptr)) unlink(path);
  }
  // SA_RESETHAND has put the default action back: the signal, raised again, ends the program
  // as it would have ended it without this handler, once the handler returns.
  raise(signo);
}

void TakeSignals() {
  for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(signo, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
        old.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction sa {};
    sa.sa_handler = RemoveFilesAndEnd;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);  // one removal at a time
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGHUP);
    sa.sa_flags = static_cast<int>(SA_RESETHAND);
    sigaction(signo, &sa, nullptr);
  }
}

}  // namespace

void RemoveOnSignal(const std::filesystem::path& path) {
  TakeSignals();
  for (auto& file : gFiles) {
    const char* none = nullptr;
    if (file.compare_exchange_strong(none, path.c_str())) return;
  }
}

void ForgetOnSignal(const std::filesystem::path& path) {
  for (auto& file : gFiles) {
    const char* mine = path.c_str();
    file.compare_exchange_strong(mine, nullptr);
  }
}

}  // namespace quavlo
