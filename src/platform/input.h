#pragma once

#include <signal.h>
#include <termios.h>

#include <array>
#include <cstddef>
#include <string>

namespace platform {

// Reads lines from one descriptor through a 4096-byte buffer with read(2).
// No stdio or iostream buffer sits in between, so bytes it has not taken in
// stay in the descriptor for a child that inherits it.
class LineReader {
 public:
  static constexpr size_t kBufferSize = 4096;

  explicit LineReader(int fd) : fd_(fd) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The bytes up to and including the next line feed, of any length. When
  // the input ends or a read fails first, the bytes so far (maybe none); the
  // next call reads again.
  std::string readLine();

  int fd() const { return fd_; }

 private:
  // Refills the empty buffer; false at end of input or on a read error.
  bool fill();

  int fd_;
  std::array<char, kBufferSize> buf_{};
  size_t start_ = 0;
  size_t end_ = 0;
};

// The process's one reader of standard input, created at the first call.
LineReader& stdinReader();

// Switches echo off on the terminal at `fd` for as long as it lives. While it
// is off, SIGINT, SIGTERM, SIGHUP and SIGQUIT first put the terminal back and
// then end the process as they would have; signals that already had a
// disposition other than the default (ignored, say under nohup) are left
// alone. Does nothing when `fd` is not a terminal.
class EchoOff {
 public:
  explicit EchoOff(int fd);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  // Whether echo was switched off.
  bool active() const { return active_; }

 private:
  static constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

  bool active_ = false;
  std::array<bool, kSignals.size()> installed_{};
  std::array<struct sigaction, kSignals.size()> previous_{};
};

}  // namespace platform
