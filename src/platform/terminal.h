#pragma once

#include <termios.h>

namespace platform {

// Whether the descriptor is attached to a terminal.
bool isTerminal(int fd);

// Switches echo off on the terminal at `fd`. Fills `saved` with the settings
// as they were, for restoreTerminal. False when `fd` is not a terminal or the
// settings could not be changed.
bool echoOff(int fd, struct termios* saved);

// Puts back settings saved by echoOff (TCSANOW, safe in a signal handler).
void restoreTerminal(int fd, const struct termios& saved);

}  // namespace platform
