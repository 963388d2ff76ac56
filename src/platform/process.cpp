#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "platform/childsignals.h"
#include "platform/scope.h"

extern char** environ;

namespace platform {
namespace {

// What start-up changed about signal dispositions, so that children can be
// given back what the installer itself received.
struct SignalState {
  bool initialised = false;
  sigset_t changed{};  // ignored by us, not at start: SIGPIPE, SIGXFSZ
};

SignalState& signalState() {
  static SignalState state;
  return state;
}

Error notFound(std::string_view name) {
  return Error::fail("exec: \"" + std::string(name) + "\": executable file not found in $PATH");
}

Error foundRelative(std::string_view name) {
  return Error::fail("exec: \"" + std::string(name) +
                     "\": cannot run executable found relative to current directory");
}

Error systemError(std::string_view op, std::string_view what, int err) {
  std::string msg(op);
  if (!what.empty()) msg.append(" ").append(what);
  msg.append(": ").append(::strerror(err));
  return Error::fail(std::move(msg));
}

// A non-directory file that the user may execute, judged with the effective
// ids the way exec itself judges.
bool isExecutableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (::eaccess(path.c_str(), X_OK) == 0) return true;
  // Some container sandboxes refuse the access check itself; the mode bits
  // are the best answer left there.
  if (errno == ENOSYS || errno == EPERM) return (st.st_mode & 0111) != 0;
  return false;
}

enum class Streams {
  Attached,     // stdin /dev/null, stdout and stderr ours
  Interactive,  // all three ours
  Capture,      // stdin and stderr /dev/null, stdout into a pipe
  CaptureAll,   // stdin /dev/null, stdout and stderr into one pipe
};

bool captures(Streams streams) {
  return streams == Streams::Capture || streams == Streams::CaptureAll;
}

// posix_spawn's file actions and attributes, destroyed on every way out;
// `rc` keeps the first failure of setting them up.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool haveActions = false;
  bool haveAttr = false;
  int rc = 0;

  SpawnSetup() {
    step(::posix_spawn_file_actions_init(&actions));
    haveActions = rc == 0;
    step(::posix_spawnattr_init(&attr));
    haveAttr = rc == 0;
  }
  ~SpawnSetup() {
    if (haveAttr) ::posix_spawnattr_destroy(&attr);
    if (haveActions) ::posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void step(int result) {
    if (rc == 0) rc = result;
  }
};

std::vector<char*> cStrings(const std::string& first, const std::vector<std::string>& rest) {
  std::vector<char*> out;
  out.reserve(rest.size() + 2);
  out.push_back(const_cast<char*>(first.c_str()));
  for (const std::string& s : rest) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Looks the command up in the current PATH and starts it; `captureFd` is the
// write end of the output pipe for the capturing ways.
std::expected<pid_t, Error> start(const Command& cmd, Streams streams, int captureFd = -1,
                                  const ConsoleChild* console = nullptr) {
  std::expected<std::string, Error> path = lookPath(cmd.name);
  if (!path) return std::unexpected(path.error());
  SpawnSetup setup;
  if (setup.rc != 0) return std::unexpected(systemError("fork/exec", *path, setup.rc));
  if (streams != Streams::Interactive) {
    setup.step(
        ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
  }
  if (!cmd.dir.empty()) {
    setup.step(::posix_spawn_file_actions_addchdir_np(&setup.actions, cmd.dir.c_str()));
  }
  if (captures(streams)) {
    // The pipe is close-on-exec; dup2 onto 1 gives the child a plain copy.
    setup.step(::posix_spawn_file_actions_adddup2(&setup.actions, captureFd, STDOUT_FILENO));
    if (streams == Streams::CaptureAll) {
      setup.step(::posix_spawn_file_actions_adddup2(&setup.actions, captureFd, STDERR_FILENO));
    } else {
      setup.step(::posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null",
                                                    O_WRONLY, 0));
    }
  }
  // Only what we changed goes back to default; every other inherited
  // disposition (a SIGHUP ignored by nohup) and the mask stay as received.
  sigset_t defaults = signalState().changed;
  short flags = 0;
  if (console != nullptr) {
    ::sigorset(&defaults, &defaults, &console->childDefaults());
    setup.step(::posix_spawnattr_setsigmask(&setup.attr, &console->childMask()));
    flags |= POSIX_SPAWN_SETSIGMASK;
  }
  if (::sigisemptyset(&defaults) == 0) {
    setup.step(::posix_spawnattr_setsigdefault(&setup.attr, &defaults));
    flags |= POSIX_SPAWN_SETSIGDEF;
  }
  if (flags != 0) setup.step(::posix_spawnattr_setflags(&setup.attr, flags));

  std::vector<char*> argv = cStrings(cmd.name, cmd.args);
  std::vector<char*> envp;
  char** env = environ;  // as it is now: PATH may have changed during the run
  if (cmd.env) {
    for (const std::string& e : *cmd.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  int rc = setup.rc;
  // posix_spawn, not posix_spawnp: the lookup above already used the PATH
  // that counts, and the exact file found is the one to start.
  if (rc == 0) {
    rc = ::posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attr, argv.data(), env);
  }
  if (rc != 0) return std::unexpected(systemError("fork/exec", *path, rc));
  return pid;
}

ExitStatus decode(int st) {
  if (WIFSIGNALED(st)) return ExitStatus{ExitStatus::Kind::Signaled, WTERMSIG(st)};
  return ExitStatus{ExitStatus::Kind::Exited, WEXITSTATUS(st)};
}

std::expected<ExitStatus, Error> waitExit(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return std::unexpected(systemError("wait", "", errno));
  }
  return decode(st);
}

// Clears O_NONBLOCK on the standard streams a child shares with us for as
// long as it lives, then puts back the flags of each one it changed. The
// flag belongs to the open file, not the descriptor, so the child sees it.
class BlockingStreams {
 public:
  explicit BlockingStreams(Streams streams) {
    if (captures(streams)) return;  // the child shares none of them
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

Error runWith(const Command& cmd, Streams streams) {
  BlockingStreams blocking(streams);
  ConsoleChild console;
  std::expected<pid_t, Error> pid = start(cmd, streams, -1, &console);
  if (!pid) return pid.error();
  std::expected<int, Error> st = console.wait(*pid);
  if (!st) return st.error();
  const ExitStatus status = decode(*st);
  return status.success() ? Error() : Error::fail(status.text());
}

// The names users know from shells and other tools; real-time signals have
// none and read "signal N".
struct SignalText {
  int sig;
  const char* name;
};
constexpr SignalText kSignalNames[] = {
    {SIGHUP, "hangup"},
    {SIGINT, "interrupt"},
    {SIGQUIT, "quit"},
    {SIGILL, "illegal instruction"},
    {SIGTRAP, "trace/breakpoint trap"},
    {SIGABRT, "aborted"},
    {SIGBUS, "bus error"},
    {SIGFPE, "floating point exception"},
    {SIGKILL, "killed"},
    {SIGUSR1, "user defined signal 1"},
    {SIGSEGV, "segmentation fault"},
    {SIGUSR2, "user defined signal 2"},
    {SIGPIPE, "broken pipe"},
    {SIGALRM, "alarm clock"},
    {SIGTERM, "terminated"},
    {SIGSTKFLT, "stack fault"},
    {SIGCHLD, "child exited"},
    {SIGCONT, "continued"},
    {SIGSTOP, "stopped (signal)"},
    {SIGTSTP, "stopped"},
    {SIGTTIN, "stopped (tty input)"},
    {SIGTTOU, "stopped (tty output)"},
    {SIGURG, "urgent I/O condition"},
    {SIGXCPU, "CPU time limit exceeded"},
    {SIGXFSZ, "file size limit exceeded"},
    {SIGVTALRM, "virtual timer expired"},
    {SIGPROF, "profiling timer expired"},
    {SIGWINCH, "window changed"},
    {SIGIO, "I/O possible"},
    {SIGPWR, "power failure"},
    {SIGSYS, "bad system call"},
};

}  // namespace

std::string ExitStatus::text() const {
  if (kind == Kind::Signaled) return "signal: " + signalName(value);
  return "exit status " + std::to_string(value);
}

std::string signalName(int sig) {
  for (const SignalText& s : kSignalNames) {
    if (s.sig == sig) return s.name;
  }
  return "signal " + std::to_string(sig);
}

std::expected<std::string, Error> lookPath(std::string_view name,
                                           const std::optional<std::string>& pathList) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  if (!pathList || pathList->empty()) return std::unexpected(notFound(name));
  std::string_view rest = *pathList;
  while (true) {
    size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    std::string dir = entry.empty() ? std::string(".") : std::string(entry);
    std::string candidate = dir;
    if (candidate.back() != '/') candidate.push_back('/');
    candidate.append(name);
    if (isExecutableFile(candidate)) {
      // What runs would depend on where the installer was started; refusing
      // (rather than searching on) tells the user why the command is not run.
      if (dir.front() != '/') return std::unexpected(foundRelative(name));
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::unexpected(notFound(name));
}

std::expected<std::string, Error> lookPath(std::string_view name) {
  return lookPath(name, getEnv("PATH"));
}

Error runAttached(const Command& cmd) { return runWith(cmd, Streams::Attached); }

Error runInteractive(const Command& cmd) { return runWith(cmd, Streams::Interactive); }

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
  std::expected<pid_t, Error> pid = start(cmd, streams, writeEnd.get());
  // Our copy of the write end must go, or the reader never sees the end.
  writeEnd.reset();
  if (!pid) return std::unexpected(pid.error());
  return CaptureStart{*pid, std::move(readEnd)};
}

}  // namespace

std::expected<std::string, Error> runCapture(const Command& cmd) {
  std::expected<CaptureStart, Error> started = startCapturing(cmd, Streams::Capture);
  if (!started) return std::unexpected(started.error());
  const std::expected<pid_t, Error> pid = started->pid;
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
  std::expected<ExitStatus, Error> status = waitExit(*pid);
  if (!status) return std::unexpected(status.error());
  if (!status->success()) return std::unexpected(Error::fail(status->text()));
  if (readErr != 0) return std::unexpected(systemError("read", "output of " + cmd.name, readErr));
  return out;
}

std::expected<CapturedRun, Error> runCaptureAll(const Command& cmd, std::chrono::milliseconds limit,
                                                size_t maxBytes) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  const auto msLeft = [&] {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
  };

  std::expected<CaptureStart, Error> started = startCapturing(cmd, Streams::CaptureAll);
  if (!started) return std::unexpected(started.error());
  const std::expected<pid_t, Error> pid = started->pid;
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
    pid_t done = ::waitpid(*pid, &st, WNOHANG);
    if (done < 0 && errno != EINTR) return std::unexpected(systemError("wait", "", errno));
    exited = done == *pid;
  }
  // What it wrote just before it ended is still in the pipe.
  while (exited && open && msLeft() > 0 && readSome(0) == Read::Data) {
  }

  if (!exited) {
    ::kill(*pid, SIGKILL);
    run.timedOut = true;
    std::expected<ExitStatus, Error> status = waitExit(*pid);
    if (!status) return std::unexpected(status.error());
    run.status = *status;
  } else if (WIFSIGNALED(st)) {
    run.status = {ExitStatus::Kind::Signaled, WTERMSIG(st)};
  } else {
    run.status = {ExitStatus::Kind::Exited, WEXITSTATUS(st)};
  }
  return run;
}

bool runningAsRoot() { return ::geteuid() == 0; }

void initProcess() {
  SignalState& state = signalState();
  if (state.initialised) return;
  state.initialised = true;

  // A descriptor 0, 1 or 2 closed at start would be handed to the next file
  // opened, and our output (or a child's) would land in that file.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }

  // A closed standard output must show up as a failed write, not kill us;
  // so must a write past the file-size limit (ulimit -f), which would
  // otherwise end the run with the download directory left behind.
  ::sigemptyset(&state.changed);
  struct sigaction old {};
  for (int sig : {SIGPIPE, SIGXFSZ}) {
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
      ::signal(sig, SIG_IGN);
      ::sigaddset(&state.changed, sig);
    }
  }

  // With SIGCHLD ignored the kernel reaps children itself and waitpid can no
  // longer tell how they ended.
  if (::sigaction(SIGCHLD, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
    ::signal(SIGCHLD, SIG_DFL);
  }
}

}  // namespace platform
