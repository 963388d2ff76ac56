#include "platform/startup.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <initializer_list>

namespace platform {
namespace {

// What start-up changed about signal dispositions, so that children can be
// given back what the installer itself received.
struct SignalState {
  bool initialised = false;
  sigset_t changed{};  // ignored by us, not at start: SIGPIPE, SIGXFSZ
};

SignalState& signalState() {
  static SignalState state = [] {
    SignalState s;
    ::sigemptyset(&s.changed);
    return s;
  }();
  return state;
}

}  // namespace

const sigset_t& signalsIgnoredAtStartup() { return signalState().changed; }

void initProcess() {
  SignalState& state = signalState();
  if (state.initialised) return;
  state.initialised = true;

  // A descriptor 0, 1 or 2 closed at start would be handed to the next file
  // opened, and our output (or a child's) would land in that file.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }

  // A closed standard output must show up as a failed write, not kill us;
  // so must a write past the file-size limit (ulimit -f), which would
  // otherwise end the run with the download directory left behind.
  ::sigemptyset(&state.changed);
  struct sigaction old {};
  for (int sig : {SIGPIPE, SIGXFSZ}) {
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
      ::signal(sig, SIG_IGN);
      ::sigaddset(&state.changed, sig);
    }
  }

  // With SIGCHLD ignored the kernel reaps children itself and waitpid can no
  // longer tell how they ended.
  if (::sigaction(SIGCHLD, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
    ::signal(SIGCHLD, SIG_DFL);
  }
}

}  // namespace platform
