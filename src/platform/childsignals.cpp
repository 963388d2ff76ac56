#include "platform/childsignals.h"

#include <errno.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <optional>
#include <string>

namespace platform {
namespace {

bool ignored(int sig) {
  struct sigaction current {};
  return ::sigaction(sig, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
         current.sa_handler == SIG_IGN;
}

Error waitError(int err) { return Error::fail(std::string("wait: ") + ::strerror(err)); }

timespec toTimespec(std::chrono::nanoseconds d) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  return {static_cast<time_t>(secs.count()), static_cast<long>((d - secs).count())};
}

}  // namespace

ConsoleChild::ConsoleChild() {
  ::sigemptyset(&defaults_);
  ::sigemptyset(&waitSet_);
  // The end of the child arrives as a pending SIGCHLD, taken with
  // sigtimedwait like the signals to pass on: no handler, no race between
  // looking and waiting.
  ::sigaddset(&waitSet_, SIGCHLD);
  for (int sig : {SIGTERM, SIGHUP}) {
    if (!ignored(sig)) ::sigaddset(&waitSet_, sig);
  }
  ::sigprocmask(SIG_BLOCK, &waitSet_, &oldMask_);
  for (size_t i = 0; i < kIgnored.size(); ++i) {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    ::sigemptyset(&ign.sa_mask);
    if (::sigaction(kIgnored[i], &ign, &saved_[i]) != 0) continue;
    const bool wasIgnored =
        (saved_[i].sa_flags & SA_SIGINFO) == 0 && saved_[i].sa_handler == SIG_IGN;
    if (!wasIgnored) ::sigaddset(&defaults_, kIgnored[i]);
  }
}

ConsoleChild::~ConsoleChild() {
  for (size_t i = 0; i < kIgnored.size(); ++i) ::sigaction(kIgnored[i], &saved_[i], nullptr);
  // A signal held back but never taken (the child could not be started) is
  // delivered here, as it would have been without us.
  ::sigprocmask(SIG_SETMASK, &oldMask_, nullptr);
  if (passed_ != 0) ::raise(passed_);
}

std::expected<int, Error> ConsoleChild::wait(pid_t pid, std::chrono::milliseconds grace) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return std::unexpected(waitError(errno));

    // Never asleep for long: a lost wake-up costs at most a second.
    std::chrono::nanoseconds nap = std::chrono::seconds(1);
    if (deadline) {
      const auto left = *deadline - Clock::now();
      if (left <= Clock::duration::zero()) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0) {
          if (errno != EINTR) return std::unexpected(waitError(errno));
        }
        return status;
      }
      nap = std::min(nap, std::chrono::duration_cast<std::chrono::nanoseconds>(left));
    }
    const timespec ts = toTimespec(nap);
    const int sig = ::sigtimedwait(&waitSet_, nullptr, &ts);
    if (sig == SIGTERM || sig == SIGHUP) {
      ::kill(pid, sig);
      if (passed_ == 0) {
        passed_ = sig;
        deadline = Clock::now() + grace;
      }
    }
  }
}

}  // namespace platform
