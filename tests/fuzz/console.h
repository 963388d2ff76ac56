#pragma once

// A prompt console for fuzz targets: the answer bytes wait in a pipe whose
// write end is closed, the questions go to the null device.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/input.h"
#include "platform/output.h"
#include "platform/scope.h"
#include "ui/prompt.h"

namespace fuzz {

class PipedConsole {
 public:
  // Keeps what fits into the pipe (64 KiB or more), so nothing can block.
  explicit PipedConsole(std::string_view input) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) std::abort();
    read_ = platform::Fd(p[0]);
    platform::Fd write(p[1]);
    ::fcntl(write.get(), F_SETFL, O_NONBLOCK);
    while (!input.empty()) {
      ssize_t n = ::write(write.get(), input.data(), input.size());
      if (n <= 0) break;
      input.remove_prefix(static_cast<size_t>(n));
    }
    reader_.emplace(read_.get());
  }

  ui::Console console() { return ui::Console{*reader_, nullDevice()}; }

 private:
  static int nullDevice() {
    static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return fd;
  }

  platform::Fd read_;
  std::optional<platform::LineReader> reader_;
};

}  // namespace fuzz
