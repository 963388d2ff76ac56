// Running a program as the tests do: piped input, captured output, a
// deadline; the installer under test; an environment that stays on this
// machine. Declared in harness.h.

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/exec.h"
#include "support/harness.h"
#include "support/mounts.h"

namespace support {

using exec::CStrings;
using exec::decodeStatus;
using exec::envList;

namespace {

// Fails the current test with what went wrong in a run, and says so in
// its standard error too, for callers that print it.
void runFailed(RunResult& result, const std::string& program, const std::string& what) {
  // ADD_FAILURE does not leave the function or throw, so the caller goes on and has to return its
  // RunResult itself.
  ADD_FAILURE() << program << ": " << what;
  result.err += "\n[harness] " + what + "\n";
}

// An end that was never opened is still -1 and is passed over, so callers can name all six ends
// whichever pipe2 call failed.
void closeAll(std::initializer_list<int> fds) {
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace

// Both output pipes are read in one poll loop, so a program that fills one of them is not stuck
// while the other is being read. The loop ends when both are closed or the deadline passes; only
// then is the child reaped.
RunResult run(const std::string& program, const RunOptions& opts) {
  RunResult result;
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
  // O_CLOEXEC makes the spare pipe ends vanish at execve, while the dup2 copies on 0, 1 and 2
  // stay. Without it the program would hold the write end of its own input and never read an end
  // of file.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
      (opts.input && ::pipe2(inPipe, O_CLOEXEC) != 0)) {
    runFailed(result, program, std::string("pipe: ") + ::strerror(errno));
    closeAll({outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]});
    return result;
  }

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), opts.args.begin(), opts.args.end());
  CStrings cargv(argv);
  std::vector<std::string> envs = envList(opts.env);
  CStrings cenv(envs);
  // Built before the fork: the child only makes system calls.
  const std::string listsDir = "/var/lib/apt/lists";
  std::vector<std::string> listPaths;
  if (opts.aptLists) {
    for (const std::string& name : *opts.aptLists) listPaths.push_back(listsDir + "/" + name);
  }

  pid_t pid = ::fork();
  if (pid < 0) {
    runFailed(result, program, std::string("fork: ") + ::strerror(errno));
    closeAll({outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]});
    return result;
  }
  // In the child, set-up errors show only as exit codes: 125 for the mounts or the user, 126 for
  // the directory, 127 when execve itself fails.
  if (pid == 0) {
    if (opts.aptLists) {
      // The tmpfs hides the machine's real lists, so the program sees just the empty files named
      // in aptLists. This comes before becomeUser, as mounting needs rights the other user may
      // lack.
      if (!enterPrivateMounts() ||
          ::mount("tmpfs", listsDir.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)
        ::_exit(125);
      for (const std::string& path : listPaths) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) ::_exit(125);
        ::close(fd);
      }
    }
    if (opts.uid && !becomeUser(*opts.uid)) ::_exit(125);
    // closeStdin wins over input: descriptor 0 is then closed, not a pipe or /dev/null.
    if (opts.closeStdin) {
      ::close(0);
    } else {
      int in = opts.input ? inPipe[0] : ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
    }
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    if (!opts.cwd.empty() && ::chdir(opts.cwd.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), cargv.ptrs.data(), cenv.ptrs.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // A view into opts.input, shortened from the front as bytes are written.
  std::string_view pending;
  if (opts.input) {
    ::close(inPipe[0]);
    pending = *opts.input;
    if (pending.empty()) {
      ::close(inPipe[1]);
      inPipe[1] = -1;
    }
  }

  const auto deadline = std::chrono::steady_clock::now() + opts.deadline;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    // Rounded up, so that 0.4 ms left counts as 1 and the loop polls once more; cut to 0 it would
    // be taken for a deadline already passed.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // Whatever still holds the output open (the program, or something it
      // left running) is not waited for.
      ::kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    // Only open streams get a slot. With standard output closed, for example, standard error takes
    // slot 0 and the input slot 1, while outIdx stays -1.
    if (outOpen) fds[outIdx = n++] = {outPipe[0], POLLIN, 0};
    if (errOpen) fds[errIdx = n++] = {errPipe[0], POLLIN, 0};
    if (inPipe[1] >= 0) fds[inIdx = n++] = {inPipe[1], POLLOUT, 0};
    const int ready =
        ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long>(left.count(), 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) continue;
    char buf[65536];
    auto drain = [&](int idx, int fd, std::string& into, bool& open) {
      // Any event leads to a read, not just POLLIN: a writer that is gone may be reported as
      // POLLHUP alone, and it is the read returning 0 that closes the stream.
      if (idx < 0 || fds[idx].revents == 0) return;
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        into.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        open = false;
      }
    };
    drain(outIdx, outPipe[0], result.out, outOpen);
    drain(errIdx, errPipe[0], result.err, errOpen);
    // An event without POLLOUT counts as a failed write: the rest of the input is dropped, and the
    // loop goes on for the output.
    if (inIdx >= 0 && fds[inIdx].revents != 0) {
      ssize_t w =
          (fds[inIdx].revents & POLLOUT) ? ::write(inPipe[1], pending.data(), pending.size()) : -1;
      if (w > 0) pending.remove_prefix(static_cast<size_t>(w));
      if (w < 0 || pending.empty()) {
        ::close(inPipe[1]);
        inPipe[1] = -1;
      }
    }
  }
  // Input can be left over when the program closed both outputs early. Closing the pipe gives it
  // an end of file, in case it still reads.
  if (inPipe[1] >= 0) ::close(inPipe[1]);
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  // A program may close its output and go on running: the deadline holds
  // for its end too.
  int st = 0;
  for (;;) {
    // After a kill the wait may block, as the child is sure to end. Before that it only looks, so
    // the deadline can be checked about every millisecond.
    const pid_t ended = ::waitpid(pid, &st, result.timedOut ? 0 : WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) break;
    if (ended == 0 && std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      result.timedOut = true;
    } else if (ended == 0) {
      ::usleep(1000);
    }
  }
  // The output gathered so far is returned, but status is not set from the killed child.
  if (result.timedOut) {
    runFailed(result, program,
              "still running after " + std::to_string(opts.deadline.count()) + " ms: killed");
    return result;
  }
  result.status = decodeStatus(st);
  return result;
}

// A variable that is set but empty counts as not set.
std::string installerPath() {
  const char* chosen = std::getenv("TAVRIN_INSTALLER");
  return chosen != nullptr && *chosen != '\0' ? chosen : TAVRIN_INSTALLER_PATH;
}

std::string developmentInstallerPath() { return TAVRIN_INSTALLER_PATH; }

RunResult runInstaller(const RunOptions& opts) { return run(installerPath(), opts); }

// Binding to port 0 lets the kernel pick a free port, and getsockname reads which. The socket
// never listens and is closed, so a connection to that port is refused.
int closedPort() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  return ntohs(addr.sin_port);
}

std::string closedUrl() { return "http://127.0.0.1:" + std::to_string(closedPort()); }

// Nothing is inherited from the test process: a variable not listed here is absent from the
// result.
std::map<std::string, std::string> hermeticEnv(const std::string& root, const std::string& path) {
  std::filesystem::create_directories(root + "/home");
  std::filesystem::create_directories(root + "/tmp");
  // One closed address serves all four proxy variables, in both spellings because programs differ
  // in which they read. A program that honours them is refused at once instead of reaching the
  // network.
  std::string proxy = closedUrl();
  return {
      {"PATH", path},
      {"HOME", root + "/home"},
      {"TMPDIR", root + "/tmp"},
      {"HTTPS_PROXY", proxy},
      {"https_proxy", proxy},
      {"HTTP_PROXY", proxy},
      {"http_proxy", proxy},
      {"LANG", "C.UTF-8"},
      // A bash user, whoever runs the tests and whatever the password
      // database says of them: the login shell decides the start-up files.
      {"SHELL", "/bin/bash"},
  };
}

}  // namespace support
