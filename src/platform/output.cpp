#include "platform/output.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <string>

namespace platform {

Error writeAll(int fd, std::string_view data, std::string_view name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      // A console someone left non-blocking is full for a moment; the rest
      // of the text still belongs on it.
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return systemError("write", name, err);
  }
  return {};
}

void writeOut(std::string_view text) { (void)writeAll(STDOUT_FILENO, text); }

void printLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  (void)writeAll(STDOUT_FILENO, line);
}

}  // namespace platform
