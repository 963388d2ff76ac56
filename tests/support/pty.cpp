/*
 * Runs programs on a pseudo-terminal, so that they see a terminal where a pipe would show. The
 * pair is opened first, the program is forked with the slave end as its controlling terminal and
 * standard streams, and the parent then works through the master alone. Typed bytes go in there,
 * and what comes back gathers in one growing buffer that is only read while a wait is under way.
 * The shell session sits on top, finding its place by offsets into that buffer.
 */
#include "support/pty.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "support/exec.h"

namespace support {

using exec::CStrings;
using exec::decodeStatus;
using exec::envList;

Pty::Pty() {
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "cannot open a pseudo-terminal";
    return;
  }
  // Only the program a test starts on the terminal may hold it.
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
}

Pty::~Pty() {
  if (master >= 0) ::close(master);
  closeSlave();
}

bool Pty::echoOn() const {
  struct termios t;
  return ::tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

void Pty::closeSlave() {
  if (slave >= 0) ::close(slave);
  slave = -1;
}

PtySession::PtySession(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env)
    : master_(pty_.master) {
  if (master_ < 0) return;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  CStrings cargv(argv);
  std::vector<std::string> envs = envList(env);
  CStrings cenv(envs);
  const int slave = pty_.slave;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    // dup2 clears close-on-exec on the copies; the originals go at exec.
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::execve(program.c_str(), cargv.ptrs.data(), cenv.ptrs.data());
    ::_exit(127);
  }
  // With the parent's copy gone, only the program and its children hold the slave, so reads on the
  // master can notice when the last of them lets go.
  pty_.closeSlave();
}

PtySession::~PtySession() {
  if (pid_ > 0 && !done_) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
}

void PtySession::type(std::string_view keys) {
  while (!keys.empty()) {
    ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    keys.remove_prefix(static_cast<size_t>(n));
  }
}

// One poll and at most one read of 4096 bytes. Timeout, error and hang-up all leave `out_` as it
// was, so callers compare its size before and after.
void PtySession::readSome(int timeoutMs) {
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return;
  char buf[4096];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n > 0) out_.append(buf, static_cast<size_t>(n));
}

bool PtySession::waitFor(std::string_view text, std::chrono::milliseconds timeout) {
  return waitFor(text, 0, timeout);
}

bool PtySession::waitFor(std::string_view text, size_t from, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto seen = [&] {
    return out_.size() > from && out_.find(text, from) != std::string::npos;
  };
  while (!seen()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    size_t before = out_.size();
    // Slices of at most 100 ms let the loop notice a program that ended without writing the text.
    readSome(static_cast<int>(std::min<long>(left.count(), 100)));
    if (out_.size() == before) {
      int st;
      if (!done_ && ::waitpid(pid_, &st, WNOHANG) == pid_) {
        done_ = true;
        status_ = decodeStatus(st);
      }
      if (done_) {
        // What the program wrote just before it ended may still be in the terminal, so one more
        // read comes before the verdict.
        readSome(0);
        return seen();
      }
    }
  }
  return true;
}

bool PtySession::echoOn() const { return pty_.echoOn(); }

void PtySession::signal(int sig) { ::kill(pid_, sig); }

int PtySession::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done_) {
    readSome(50);
    int st;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      done_ = true;
      status_ = decodeStatus(st);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &st, 0);
      done_ = true;
      status_ = -1;
    }
  }
  // Picks up output left after the end: at most 20 reads of 4096 bytes, 80 KiB, stopping at the
  // first that adds nothing.
  for (int i = 0; i < 20; ++i) {
    size_t before = out_.size();
    readSome(10);
    if (out_.size() == before) break;
  }
  return status_;
}

namespace {
constexpr std::string_view kShellPrompt = "shell$ ";
}

// `home_` is declared before `pty_`, so the directory exists when the environment is built from
// it.
ShellSession::ShellSession()
    : pty_("/bin/bash", {"--norc", "--noprofile", "-i"},
           {{"LANG", "C.UTF-8"},
            {"NO_COLOR", "1"},
            {"TERM", "dumb"},
            {"PS1", std::string(kShellPrompt)},
            {"HOME", home_.path()},
            {"PATH", "/usr/bin:/bin"}}) {
  pty_.waitFor(kShellPrompt);
}

bool ShellSession::suspendAndResume(std::string_view keys, std::string_view question) {
  const size_t typed = pty_.output().size();
  pty_.type(keys);
  pty_.type("\x1a");  // Ctrl-Z
  if (!pty_.waitFor("Stopped", typed)) return false;
  // Searching from "Stopped" on keeps an earlier prompt from passing for the one that follows the
  // stop.
  if (!pty_.waitFor(kShellPrompt, pty_.output().find("Stopped", typed))) return false;
  const size_t resumed = pty_.output().size();
  pty_.type("fg\r");
  return pty_.waitFor(question, resumed);
}

int ShellSession::exit() {
  // The prompt after the last program ended; typed earlier, exit would go
  // to that program.
  const size_t last = pty_.output().rfind('\n');
  // Starting at the last newline accepts a prompt already on the current line, but none from lines
  // above it.
  pty_.waitFor(kShellPrompt, last == std::string::npos ? 0 : last);
  pty_.type("exit\r");
  return pty_.wait();
}

}  // namespace support
