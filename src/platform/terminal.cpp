#include "platform/terminal.h"

#include <unistd.h>

#include "platform/interrupt.h"

namespace platform {

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

bool echoOff(int fd, struct termios* saved) {
  if (::tcgetattr(fd, saved) != 0) return false;
  struct termios quiet = *saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  return ::tcsetattr(fd, TCSANOW, &quiet) == 0;
}

void restoreTerminal(int fd, const struct termios& saved) { ::tcsetattr(fd, TCSANOW, &saved); }

EchoOff::EchoOff(int fd, int out, std::string_view question) {
  if (!isTerminal(fd)) return;
  // Nothing may interrupt between changing the terminal and having the
  // handler know how to change it back; a signal that arrives meanwhile is
  // delivered at the end of this scope, to the handler.
  InterruptsBlocked blocked;
  if (!echoOff(fd, &saved_)) return;
  fd_ = fd;
  active_ = true;
  onInterruptRestoreTerminal(fd_, saved_, out, question);
}

EchoOff::~EchoOff() {
  if (!active_) return;
  // With the terminal already back, a pending signal may act as it will.
  InterruptsBlocked blocked;
  restoreTerminal(fd_, saved_);
  dropTerminalRestore();
}

}  // namespace platform
