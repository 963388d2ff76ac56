#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/childsignals.h"

namespace platform {
namespace {

// Clears O_NONBLOCK on the standard streams a child shares with us for as
// long as it lives, then puts back the flags of each one it changed. The
// flag belongs to the open file, not the descriptor, so the child sees it.
class BlockingStreams {
 public:
  explicit BlockingStreams(Streams streams) {
    for (int fd = streams == Streams::Interactive ? STDIN_FILENO : STDOUT_FILENO;
         fd <= STDERR_FILENO; ++fd) {
      int flags = ::fcntl(fd, F_GETFL);
      if (flags < 0 || (flags & O_NONBLOCK) == 0) continue;
      if (::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) saved_[fd] = flags;
    }
  }
  ~BlockingStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
      if (saved_[fd] >= 0) ::fcntl(fd, F_SETFL, saved_[fd]);
    }
  }
  BlockingStreams(const BlockingStreams&) = delete;
  BlockingStreams& operator=(const BlockingStreams&) = delete;

 private:
  int saved_[3] = {-1, -1, -1};
};

// Runs a child that shares the console (Attached or Interactive).
Error runWith(const Command& cmd, Streams streams) {
  BlockingStreams blocking(streams);
  ConsoleChild console;
  std::expected<pid_t, Error> pid = spawnChild(cmd, streams, -1, &console);
  if (!pid) return pid.error();
  std::expected<int, Error> st = console.wait(*pid);
  if (!st) return st.error();
  const ExitStatus status = decodeWaitStatus(*st);
  return status.success() ? Error() : Error::fail(status.text());
}

}  // namespace

Error runAttached(const Command& cmd) { return runWith(cmd, Streams::Attached); }

Error runInteractive(const Command& cmd) { return runWith(cmd, Streams::Interactive); }

bool runningAsRoot() { return ::geteuid() == 0; }

}  // namespace platform
