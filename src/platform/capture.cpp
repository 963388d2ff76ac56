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

// A child started with its output on a new pipe (and, for CaptureApart,
// its errors on another), and our ends of those pipes.
struct CaptureStart {
  pid_t pid;
  Fd readEnd;
  Fd errorEnd;
};

std::expected<CaptureStart, Error> startCapturing(const Command& cmd, Streams streams) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(systemError("pipe", "", errno));
  Fd readEnd(fds[0]);
  Fd writeEnd(fds[1]);
  Fd errorEnd, errorWriteEnd;
  if (streams == Streams::CaptureApart) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(systemError("pipe", "", errno));
    errorEnd = Fd(fds[0]);
    errorWriteEnd = Fd(fds[1]);
  }
  std::expected<pid_t, Error> pid =
      spawnChild(cmd, streams, writeEnd.get(), nullptr, errorWriteEnd.get());
  // Our copies of the write ends must go, or the reader never sees the end.
  writeEnd.reset();
  errorWriteEnd.reset();
  if (!pid) return std::unexpected(pid.error());
  return CaptureStart{*pid, std::move(readEnd), std::move(errorEnd)};
}

// The pipes a captured child writes to, each read into its own string up
// to `maxBytes` and on past it, so the child never blocks on a full pipe.
struct OutputPipes {
  struct Pipe {
    int fd;
    std::string* into;
    bool open;
  };
  Pipe pipes[2];
  size_t maxBytes;

  bool anyOpen() const { return pipes[0].open || pipes[1].open; }

  // Waits up to `timeoutMs` for output; whether any arrived.
  bool readSome(int timeoutMs) {
    pollfd p[2];
    Pipe* polled[2];
    nfds_t n = 0;
    for (Pipe& pipe : pipes) {
      if (!pipe.open) continue;
      p[n] = {pipe.fd, POLLIN, 0};
      polled[n++] = &pipe;
    }
    int ready = ::poll(p, n, timeoutMs);
    if (ready <= 0) {
      if (ready < 0 && errno != EINTR) {
        for (Pipe& pipe : pipes) pipe.open = false;
      }
      return false;
    }
    bool data = false;
    for (nfds_t i = 0; i < n; ++i) {
      if (p[i].revents == 0) continue;
      char buf[4096];
      ssize_t got = ::read(p[i].fd, buf, sizeof buf);
      if (got <= 0) {
        if (got == 0 || errno != EINTR) polled[i]->open = false;
        continue;
      }
      std::string& into = *polled[i]->into;
      size_t room = maxBytes - std::min(maxBytes, into.size());
      into.append(buf, std::min(room, static_cast<size_t>(got)));
      data = true;
    }
    return data;
  }
};

// runCaptureAll and runCaptureApart, by `streams`.
std::expected<CapturedRun, Error> captureWithLimit(const Command& cmd, Streams streams,
                                                   std::chrono::milliseconds limit,
                                                   size_t maxBytes) {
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
  Fd errorEnd = std::move(started->errorEnd);
  const bool group = streams == Streams::CaptureApart;

  CapturedRun run;
  OutputPipes pipes{{{readEnd.get(), &run.output, true}, {errorEnd.get(), &run.errors, group}},
                    maxBytes};
  // The child's end is watched along with its output: something it started
  // may hold the pipe open long after the child itself is gone. The child
  // is left unreaped until the end, so its process id (and the group's)
  // cannot be taken by another process meanwhile.
  bool exited = false;
  while (!exited && msLeft() > 0) {
    if (pipes.anyOpen()) {
      pipes.readSome(std::min(msLeft(), 50));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    siginfo_t info{};
    int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc < 0 && errno != EINTR) return std::unexpected(systemError("wait", "", errno));
    exited = rc == 0 && info.si_pid == pid;
  }
  // Whatever it left running goes with it, and the pipes then come to
  // their end.
  if (group) ::kill(-pid, SIGKILL);
  // What it wrote just before it ended is still in the pipe.
  while (exited && pipes.anyOpen() && msLeft() > 0 && pipes.readSome(0)) {
  }

  if (!exited) {
    ::kill(pid, SIGKILL);
    run.timedOut = true;
  }
  std::expected<ExitStatus, Error> status = waitChild(pid);
  if (!status) return std::unexpected(status.error());
  run.status = *status;
  return run;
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

std::expected<CapturedRun, Error> runCaptureAll(const Command& cmd, std::chrono::milliseconds limit,
                                                size_t maxBytes) {
  return captureWithLimit(cmd, Streams::CaptureAll, limit, maxBytes);
}

std::expected<CapturedRun, Error> runCaptureApart(const Command& cmd,
                                                  std::chrono::milliseconds limit,
                                                  size_t maxBytes) {
  return captureWithLimit(cmd, Streams::CaptureApart, limit, maxBytes);
}

}  // namespace platform
