#include "platform/interrupt.h"

#include <limits.h>
#include <unistd.h>

#include <cstring>

namespace platform {
namespace {

// Everything the handler reads. Constant initialised, so reaching it from a
// handler involves no guard variable; written only with the signals blocked.
struct InterruptState {
  int users;  // registrations that need the handler
  std::array<bool, kInterruptSignals.size()> installed;
  std::array<struct sigaction, kInterruptSignals.size()> previous;

  volatile sig_atomic_t restoreTerminal;
  int terminalUsers;  // nested registrations
  int terminalFd;
  struct termios terminalSettings;

  volatile sig_atomic_t removePaths;
  char file[PATH_MAX];
  char dir[PATH_MAX];
};

constinit InterruptState state{};

sigset_t interruptSet() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int sig : kInterruptSignals) ::sigaddset(&set, sig);
  return set;
}

// Only async-signal-safe calls: tcsetattr, unlink, rmdir, sigaction,
// sigprocmask, raise.
void onInterrupt(int sig) {
  if (state.restoreTerminal) ::tcsetattr(state.terminalFd, TCSANOW, &state.terminalSettings);
  if (state.removePaths) {
    ::unlink(state.file);
    ::rmdir(state.dir);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

void acquireHandler() {
  if (state.users++ > 0) return;
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sa.sa_mask = interruptSet();
  for (size_t i = 0; i < kInterruptSignals.size(); ++i) {
    state.installed[i] = false;
    struct sigaction current {};
    if (::sigaction(kInterruptSignals[i], nullptr, &current) != 0) continue;
    // Only the default action, which would end the process with the work
    // undone, is taken over.
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    state.installed[i] = ::sigaction(kInterruptSignals[i], &sa, &state.previous[i]) == 0;
  }
}

void releaseHandler() {
  if (state.users == 0 || --state.users > 0) return;
  for (size_t i = 0; i < kInterruptSignals.size(); ++i) {
    if (state.installed[i]) ::sigaction(kInterruptSignals[i], &state.previous[i], nullptr);
    state.installed[i] = false;
  }
}

bool copyPath(char (&to)[PATH_MAX], const std::string& from) {
  if (from.size() >= PATH_MAX || from.find('\0') != std::string::npos) return false;
  std::memcpy(to, from.c_str(), from.size() + 1);
  return true;
}

}  // namespace

InterruptsBlocked::InterruptsBlocked() {
  const sigset_t block = interruptSet();
  ::sigprocmask(SIG_BLOCK, &block, &old_);
}

InterruptsBlocked::~InterruptsBlocked() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

void onInterruptRestoreTerminal(int fd, const struct termios& settings) {
  // Nested guards: the outermost saw the settings as the user had them.
  if (state.terminalUsers++ > 0) return;
  acquireHandler();
  state.terminalFd = fd;
  state.terminalSettings = settings;
  state.restoreTerminal = 1;
}

void dropTerminalRestore() {
  if (state.terminalUsers == 0 || --state.terminalUsers > 0) return;
  state.restoreTerminal = 0;
  releaseHandler();
}

bool onInterruptRemove(const std::string& file, const std::string& dir) {
  if (state.removePaths) return false;
  if (!copyPath(state.file, file) || !copyPath(state.dir, dir)) return false;
  acquireHandler();
  state.removePaths = 1;
  return true;
}

void dropRemoval() {
  if (!state.removePaths) return;
  state.removePaths = 0;
  releaseHandler();
}

}  // namespace platform
