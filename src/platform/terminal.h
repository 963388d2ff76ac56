#pragma once

#include <termios.h>

#include <string_view>

namespace platform {

// Whether the descriptor is attached to a terminal.
bool isTerminal(int fd);

// Switches echo off on the terminal at `fd`. Fills `saved` with the settings
// as they were, for restoreTerminal. False when `fd` is not a terminal or the
// settings could not be changed.
bool echoOff(int fd, struct termios* saved);

// Puts back settings saved by echoOff (TCSANOW, safe in a signal handler).
void restoreTerminal(int fd, const struct termios& saved);

// Switches echo off on the terminal at `fd` for as long as it lives. While it
// is off, SIGINT, SIGTERM, SIGHUP and SIGQUIT first put the terminal back and
// then end the process as they would have; signals that already had a
// disposition other than the default (ignored, say under nohup) are left
// alone. Ctrl-Z puts the terminal back before the process stops; when it is
// continued, echo goes off again and `question`, when given, is written to
// `out` again (see onInterruptRestoreTerminal). Does nothing when `fd` is
// not a terminal.
class EchoOff {
 public:
  explicit EchoOff(int fd, int out = -1, std::string_view question = {});
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  // Whether echo was switched off.
  bool active() const { return active_; }

 private:
  bool active_ = false;
  int fd_ = -1;
  struct termios saved_ {};
};

}  // namespace platform
