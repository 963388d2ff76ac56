#include "platform/input.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace platform {

std::string LineReader::readLine() {
  std::string line;
  for (;;) {
    if (start_ == end_ && !fill()) return line;
    const char* begin = buf_.data() + start_;
    size_t available = end_ - start_;
    if (const void* lf = ::memchr(begin, '\n', available)) {
      size_t n = static_cast<size_t>(static_cast<const char*>(lf) - begin) + 1;
      line.append(begin, n);
      start_ += n;
      return line;
    }
    line.append(begin, available);
    start_ = end_;
  }
}

bool LineReader::fill() {
  start_ = 0;
  end_ = 0;
  for (;;) {
    ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n > 0) {
      end_ = static_cast<size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;  // end of input and read errors alike end the line
  }
}

LineReader& stdinReader() {
  static LineReader reader(STDIN_FILENO);
  return reader;
}

namespace {

// What the signal handler needs to put the terminal back. Constant
// initialised, so reaching it from a handler involves no guard variable.
struct SavedTerminal {
  volatile sig_atomic_t active;
  int fd;
  struct termios settings;
};

SavedTerminal& savedTerminal() {
  static constinit SavedTerminal saved{};
  return saved;
}

// Only async-signal-safe calls: tcsetattr, sigaction, sigprocmask, raise.
void restoreAndReraise(int sig) {
  SavedTerminal& saved = savedTerminal();
  if (saved.active) restoreTerminal(saved.fd, saved.settings);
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

template <size_t N>
sigset_t signalSet(const std::array<int, N>& signals) {
  sigset_t set;
  ::sigemptyset(&set);
  for (int sig : signals) ::sigaddset(&set, sig);
  return set;
}

}  // namespace

EchoOff::EchoOff(int fd) {
  if (!isTerminal(fd)) return;

  // Nothing may interrupt between changing the terminal and having the
  // handlers in place.
  const sigset_t block = signalSet(kSignals);
  sigset_t old;
  ::sigprocmask(SIG_BLOCK, &block, &old);

  SavedTerminal& saved = savedTerminal();
  if (echoOff(fd, &saved.settings)) {
    saved.fd = fd;
    saved.active = 1;
    active_ = true;

    struct sigaction sa {};
    sa.sa_handler = restoreAndReraise;
    sa.sa_mask = block;
    for (size_t i = 0; i < kSignals.size(); ++i) {
      // A signal someone chose to ignore (nohup) or to handle keeps that
      // disposition; only the default one, which would end the process with
      // echo still off, is taken over.
      struct sigaction current {};
      if (::sigaction(kSignals[i], nullptr, &current) != 0) continue;
      if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
      installed_[i] = ::sigaction(kSignals[i], &sa, &previous_[i]) == 0;
    }
  }

  // A signal that arrived meanwhile is delivered now, to the handler.
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

EchoOff::~EchoOff() {
  if (!active_) return;

  const sigset_t block = signalSet(kSignals);
  sigset_t old;
  ::sigprocmask(SIG_BLOCK, &block, &old);

  SavedTerminal& saved = savedTerminal();
  restoreTerminal(saved.fd, saved.settings);
  saved.active = 0;
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (installed_[i]) ::sigaction(kSignals[i], &previous_[i], nullptr);
  }

  // With the terminal already back, a pending signal may act as it will.
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace platform
