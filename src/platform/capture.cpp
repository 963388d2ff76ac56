#include "platform/capture.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <thread>

#include "platform/scope.h"

namespace platform {
namespace {

// A child started with its output on a new pipe, and our end of that pipe.
struct CaptureStart {
  pid_t pid;
  Fd readEnd;
};

std::expected<CaptureStart, Error> startCapturing(const Command& cmd, Streams streams) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(systemError("pipe", "", errno));
  Fd readEnd(fds[0]);
  Fd writeEnd(fds[1]);
  std::expected<pid_t, Error> pid = spawnChild(cmd, streams, writeEnd.get());
  // Our copy of the write end must go, or the reader never sees the end.
  writeEnd.reset();
  if (!pid) return std::unexpected(pid.error());
  return CaptureStart{*pid, std::move(readEnd)};
}

}  // namespace

std::expected<std::string, Error> runCapture(const Command& cmd) {
  std::expected<CaptureStart, Error> started = startCapturing(cmd, Streams::Capture);
  if (!started) return std::unexpected(started.error());
  const pid_t pid = started->pid;
  Fd readEnd = std::move(started->readEnd);

  // One pipe read to its end before waiting: the child never blocks on a
  // full pipe, whatever it writes.
  std::string out;
  int readErr = 0;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      readErr = errno;
      break;
    }
  }
  // Closed before waiting, so a child still writing after a read error ends
  // with a broken pipe instead of blocking forever.
  readEnd.reset();
  std::expected<ExitStatus, Error> status = waitChild(pid);
  if (!status) return std::unexpected(status.error());
  if (!status->success()) return std::unexpected(Error::fail(status->text()));
  if (readErr != 0) return std::unexpected(systemError("read", "output of " + cmd.name, readErr));
  return out;
}

namespace {

std::expected<CapturedRun, Error> captureBounded(const Command& cmd, Streams streams,
                                                 std::chrono::milliseconds limit, size_t maxBytes) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  const auto msLeft = [&] {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
  };

  std::expected<CaptureStart, Error> started = startCapturing(cmd, streams);
  if (!started) return std::unexpected(started.error());
  const pid_t pid = started->pid;
  Fd readEnd = std::move(started->readEnd);

  CapturedRun run;
  enum class Read { Data, Nothing, Closed };
  const auto readSome = [&](int timeoutMs) {
    pollfd p{readEnd.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, timeoutMs);
    if (ready <= 0) return ready == 0 || errno == EINTR ? Read::Nothing : Read::Closed;
    char buf[4096];
    ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
    if (n <= 0) return n < 0 && errno == EINTR ? Read::Nothing : Read::Closed;
    // Read on past the bound, so the child never blocks on a full pipe.
    size_t room = maxBytes - std::min(maxBytes, run.output.size());
    run.output.append(buf, std::min(room, static_cast<size_t>(n)));
    return Read::Data;
  };

  // The child's end is watched along with its output: something it started
  // may hold the pipe open long after the child itself is gone.
  int st = 0;
  bool exited = false;
  bool open = true;
  while (!exited && msLeft() > 0) {
    if (open) {
      open = readSome(std::min(msLeft(), 50)) != Read::Closed;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_t done = ::waitpid(pid, &st, WNOHANG);
    if (done < 0 && errno != EINTR) return std::unexpected(systemError("wait", "", errno));
    exited = done == pid;
  }
  // What it wrote just before it ended is still in the pipe.
  while (exited && open && msLeft() > 0 && readSome(0) == Read::Data) {
  }

  if (!exited) {
    ::kill(pid, SIGKILL);
    run.timedOut = true;
    std::expected<ExitStatus, Error> status = waitChild(pid);
    if (!status) return std::unexpected(status.error());
    run.status = *status;
  } else {
    run.status = decodeWaitStatus(st);
  }
  return run;
}

}  // namespace

std::expected<CapturedRun, Error> runCaptureAll(const Command& cmd, std::chrono::milliseconds limit,
                                                size_t maxBytes) {
  return captureBounded(cmd, Streams::CaptureAll, limit, maxBytes);
}

std::expected<CapturedRun, Error> runCaptureOutput(const Command& cmd,
                                                   std::chrono::milliseconds limit,
                                                   size_t maxBytes) {
  return captureBounded(cmd, Streams::Capture, limit, maxBytes);
}

}  // namespace platform
