#pragma once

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
  // The most one line may hold; an answer needs far less, and a line that
  // never ends must not take all memory.
  static constexpr size_t kMaxLine = 1 << 20;

  explicit LineReader(int fd) : fd_(fd) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The bytes up to and including the next line feed, of which only the
  // first kMaxLine are kept: the rest of a longer line is read and dropped.
  // When the input ends or a read fails first, the bytes so far (maybe
  // none); the next call reads again. On a non-blocking descriptor it waits
  // for input like on any other.
  std::string readLine();

  int fd() const { return fd_; }

 private:
  // Refills the empty buffer, waiting for input; false at end of input or
  // on a read error.
  bool fill();

  int fd_;
  std::array<char, kBufferSize> buf_{};
  size_t start_ = 0;
  size_t end_ = 0;
};

// The process's one reader of standard input, created at the first call.
LineReader& stdinReader();

}  // namespace platform
