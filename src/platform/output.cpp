#include "platform/output.h"

#include <errno.h>
#include <unistd.h>

#include <string>

namespace platform {

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void writeOut(std::string_view text) { writeAll(STDOUT_FILENO, text); }

void printLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  writeAll(STDOUT_FILENO, line);
}

}  // namespace platform
