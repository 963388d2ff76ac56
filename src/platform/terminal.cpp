#include "platform/terminal.h"

#include <unistd.h>

namespace platform {

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

bool echoOff(int fd, struct termios* saved) {
  if (::tcgetattr(fd, saved) != 0) return false;
  struct termios quiet = *saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  return ::tcsetattr(fd, TCSANOW, &quiet) == 0;
}

void restoreTerminal(int fd, const struct termios& saved) { ::tcsetattr(fd, TCSANOW, &saved); }

}  // namespace platform
