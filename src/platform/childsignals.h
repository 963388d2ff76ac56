#pragma once

#include <signal.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <expected>

#include "platform/error.h"

namespace platform {

// How long a child that was passed SIGTERM or SIGHUP may take to end before
// it is killed.
inline constexpr std::chrono::milliseconds kChildGrace{3000};

// The installer's signals while a child that shares its console runs, set
// up for the lifetime of this object, as system(3) does it. Ctrl-C and
// Ctrl-\ reach the whole foreground process group: the child decides what
// they mean (a program that asks questions may ask again), so the installer
// ignores SIGINT and SIGQUIT and learns the outcome from how the child
// ended. SIGTERM and SIGHUP are aimed at the installer alone; they are held
// back and passed on to the child, so no child is left behind on a console
// it no longer owns. Signals ignored already (under nohup, say) stay
// ignored, for the installer and the child.
class ConsoleChild {
 public:
  ConsoleChild();
  // Puts the dispositions and the signal mask back. When a signal was
  // passed on, then raises it, so the installer ends (after whatever clean-up
  // that signal's handler does) the way the signal would have ended it.
  ~ConsoleChild();
  ConsoleChild(const ConsoleChild&) = delete;
  ConsoleChild& operator=(const ConsoleChild&) = delete;

  // The signals the child must get back with their default action, and the
  // signal mask it must start with (the installer's before this object).
  const sigset_t& childDefaults() const { return defaults_; }
  const sigset_t& childMask() const { return oldMask_; }

  // Waits until the child `pid` ends and returns its wait status. SIGTERM or
  // SIGHUP arriving meanwhile is sent on to the child, which then has
  // `grace` to end before it is sent SIGKILL.
  std::expected<int, Error> wait(pid_t pid, std::chrono::milliseconds grace = kChildGrace);

 private:
  static constexpr std::array<int, 2> kIgnored = {SIGINT, SIGQUIT};
  std::array<struct sigaction, 2> saved_{};
  sigset_t defaults_;
  sigset_t oldMask_;
  sigset_t waitSet_;  // SIGCHLD and the signals to pass on
  int passed_ = 0;    // the first signal passed on
};

}  // namespace platform
