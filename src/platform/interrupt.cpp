#include "platform/interrupt.h"

#include <errno.h>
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

  // Job control while the terminal is changed: SIGTSTP, SIGCONT.
  std::array<bool, 2> stopInstalled;
  std::array<struct sigaction, 2> stopPrevious;
  int questionFd;
  size_t questionLength;  // 0: nothing to ask again
  char question[1024];
};

constexpr std::array<int, 2> kStopSignals = {SIGTSTP, SIGCONT};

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

// Ctrl-Z: the terminal goes back as the user had it, for the shell that
// takes over, and only then the process stops. Calls: tcsetattr, sigaction,
// sigprocmask, raise; errno is kept for the code it interrupted.
void onStop(int sig) {
  const int savedErrno = errno;
  if (state.restoreTerminal) ::tcsetattr(state.terminalFd, TCSANOW, &state.terminalSettings);
  struct sigaction self {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, &self);
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  // Continued (onContinue has run by now): ready for the next Ctrl-Z.
  ::sigaction(sig, &self, nullptr);
  errno = savedErrno;
}

// fg: the shell has put its own terminal modes back, echo included. Echo
// goes off again, and the question is shown again under the shell's lines,
// so the user sees that it still waits. Calls: tcsetattr, write; errno is
// kept.
void onContinue(int) {
  if (!state.restoreTerminal) return;
  const int savedErrno = errno;
  struct termios quiet = state.terminalSettings;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ::tcsetattr(state.terminalFd, TCSANOW, &quiet);
  size_t done = 0;
  while (done < state.questionLength) {
    ssize_t n = ::write(state.questionFd, state.question + done, state.questionLength - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  errno = savedErrno;
}

void installStopHandlers() {
  for (size_t i = 0; i < kStopSignals.size(); ++i) {
    state.stopInstalled[i] = false;
    struct sigaction current {};
    if (::sigaction(kStopSignals[i], nullptr, &current) != 0) continue;
    // An ignored SIGTSTP (a shell without job control) cannot stop us.
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = kStopSignals[i] == SIGTSTP ? onStop : onContinue;
    // The read of the answer goes on after the stop.
    sa.sa_flags = SA_RESTART;
    ::sigemptyset(&sa.sa_mask);
    state.stopInstalled[i] = ::sigaction(kStopSignals[i], &sa, &state.stopPrevious[i]) == 0;
  }
}

void removeStopHandlers() {
  for (size_t i = 0; i < kStopSignals.size(); ++i) {
    if (state.stopInstalled[i]) ::sigaction(kStopSignals[i], &state.stopPrevious[i], nullptr);
    state.stopInstalled[i] = false;
  }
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
  sigset_t block = interruptSet();
  for (int sig : kStopSignals) ::sigaddset(&block, sig);
  ::sigprocmask(SIG_BLOCK, &block, &old_);
}

InterruptsBlocked::~InterruptsBlocked() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

void onInterruptRestoreTerminal(int fd, const struct termios& settings, int questionFd,
                                std::string_view question) {
  // Nested guards: the outermost saw the settings as the user had them.
  if (state.terminalUsers++ > 0) return;
  acquireHandler();
  installStopHandlers();
  state.terminalFd = fd;
  state.terminalSettings = settings;
  state.questionFd = questionFd;
  // A question too long to copy is not asked again; echo still goes off.
  state.questionLength = question.size() <= sizeof state.question ? question.size() : 0;
  if (state.questionLength > 0) std::memcpy(state.question, question.data(), state.questionLength);
  state.restoreTerminal = 1;
}

void dropTerminalRestore() {
  if (state.terminalUsers == 0 || --state.terminalUsers > 0) return;
  state.restoreTerminal = 0;
  state.questionLength = 0;
  removeStopHandlers();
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
