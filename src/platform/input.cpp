#include "platform/input.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

std::string LineReader::readLine() {
  std::string line;
  for (;;) {
    if (start_ == end_ && !fill()) return line;
    const char* begin = buf_.data() + start_;
    const size_t available = end_ - start_;
    const void* lf = ::memchr(begin, '\n', available);
    const size_t n =
        lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - begin) + 1 : available;
    line.append(begin, std::min(n, kMaxLine - line.size()));
    start_ += n;
    if (lf != nullptr) return line;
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
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor someone left non-blocking has no input yet; that is no
      // end of it, and taking it for one would answer every question alone.
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return false;  // end of input and read errors alike end the line
  }
}

LineReader& stdinReader() {
  static LineReader reader(STDIN_FILENO);
  return reader;
}

}  // namespace platform
