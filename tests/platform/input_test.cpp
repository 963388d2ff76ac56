#include "platform/input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/output.h"
#include "platform/scope.h"
#include "support/harness.h"

namespace {

using platform::Fd;
using platform::LineReader;

// A pipe whose write end has been filled with `data` and closed.
Fd pipeWith(const std::string& data) {
  int p[2];
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  // Large inputs would fill the pipe before anyone reads; a writer process
  // keeps the test simple and the pipe real.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    platform::writeAll(p[1], data);
    ::_exit(0);
  }
  ::close(p[1]);
  return Fd(p[0]);
}

std::vector<std::string> readLines(LineReader& r, size_t count) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < count; ++i) lines.push_back(r.readLine());
  return lines;
}

TEST(LineReader, HandsOutOneLineAtATimeAndTheRestAtTheEnd) {
  const std::string longLine(10000, 'x');
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;  // what successive calls return
  } cases[] = {
      {"lines with line feeds", "one\ntwo\n", {"one\n", "two\n", "", ""}},
      {"a final line without a line feed", "one\nlast", {"one\n", "last", ""}},
      {"no input at all", "", {"", ""}},
      {"empty lines", "\n\n", {"\n", "\n", ""}},
      {"carriage returns are kept for the caller to trim", "a\r\n", {"a\r\n", ""}},
      {"a line longer than the buffer", longLine + "\nnext\n", {longLine + "\n", "next\n", ""}},
      {"a line ending exactly at the buffer's end",
       std::string(4095, 'a') + "\nb\n",
       {std::string(4095, 'a') + "\n", "b\n", ""}},
      {"a long final line without a line feed", longLine, {longLine, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fd in = pipeWith(c.input);
    LineReader reader(in.get());
    EXPECT_EQ(readLines(reader, c.lines.size()), c.lines);
    int st;
    ::wait(&st);
  }
}

TEST(LineReader, TakesInNoMoreThanOneBufferAhead) {
  // Whatever the reader has not taken in stays for a child that inherits
  // the descriptor.
  support::TempDir tmp;
  std::string rest(6000, 'r');
  support::writeFile(tmp / "in", "first\n" + rest);
  Fd fd(::open((tmp / "in").c_str(), O_RDONLY | O_CLOEXEC));
  LineReader reader(fd.get());
  EXPECT_EQ(reader.readLine(), "first\n");
  std::string left(8000, '\0');
  ssize_t n = ::read(fd.get(), left.data(), left.size());
  EXPECT_EQ(n, static_cast<ssize_t>(6 + rest.size() - LineReader::kBufferSize));
}

TEST(LineReader, ReadsAgainAfterTheEndOfInput) {
  support::TempDir tmp;
  support::writeFile(tmp / "in", "a\n");
  Fd fd(::open((tmp / "in").c_str(), O_RDONLY | O_CLOEXEC));
  LineReader reader(fd.get());
  EXPECT_EQ(reader.readLine(), "a\n");
  EXPECT_EQ(reader.readLine(), "");
  Fd w(::open((tmp / "in").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  platform::writeAll(w.get(), "b\n");
  EXPECT_EQ(reader.readLine(), "b\n");
}

TEST(LineReader, TreatsAReadErrorAsTheEndOfInput) {
  support::TempDir tmp;
  Fd dir(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  LineReader reader(dir.get());  // read(2) on a directory fails with EISDIR
  EXPECT_EQ(reader.readLine(), "");
  EXPECT_EQ(reader.readLine(), "");
}

using support::Pty;

void (*disposition(int sig))(int) {
  struct sigaction sa {};
  ::sigaction(sig, nullptr, &sa);
  return sa.sa_handler;
}

TEST(EchoOff, SwitchesEchoOffForItsLifetimeAndCatchesSignalsOnlyMeanwhile) {
  Pty pty;
  ASSERT_TRUE(pty.echoOn());
  ASSERT_EQ(disposition(SIGINT), SIG_DFL);
  {
    platform::EchoOff quiet(pty.slave);
    EXPECT_TRUE(quiet.active());
    EXPECT_FALSE(pty.echoOn());
    EXPECT_NE(disposition(SIGINT), SIG_DFL);
    EXPECT_NE(disposition(SIGTERM), SIG_DFL);
  }
  EXPECT_TRUE(pty.echoOn());
  EXPECT_EQ(disposition(SIGINT), SIG_DFL);
  EXPECT_EQ(disposition(SIGTERM), SIG_DFL);
}

TEST(EchoOff, DoesNothingOnADescriptorThatIsNoTerminal) {
  Fd in = pipeWith("");
  {
    platform::EchoOff quiet(in.get());
    EXPECT_FALSE(quiet.active());
    EXPECT_EQ(disposition(SIGINT), SIG_DFL);
  }
  int st;
  ::wait(&st);
}

// Runs `body` in a child on the pty and returns its wait status.
template <typename F>
int inChild(F body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    struct rlimit noCore {};
    ::setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT would dump core
    body();
    ::_exit(0);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return st;
}

TEST(EchoOff, PutsTheTerminalBackBeforeASignalEndsTheProcess) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(::strsignal(sig));
    Pty pty;
    int st = inChild([&] {
      platform::EchoOff quiet(pty.slave);
      ::kill(::getpid(), sig);
      ::_exit(quiet.active() ? 3 : 4);  // not reached when the signal kills
    });
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << "wait status " << st;
    EXPECT_TRUE(pty.echoOn());
  }
}

TEST(EchoOff, LeavesIgnoredSignalsIgnored) {
  // Under nohup SIGHUP is ignored; it must stay so, echo off or not.
  Pty pty;
  int st = inChild([&] {
    ::signal(SIGHUP, SIG_IGN);
    platform::EchoOff quiet(pty.slave);
    if (disposition(SIGHUP) != SIG_IGN) ::_exit(5);
    ::kill(::getpid(), SIGHUP);
    ::_exit(quiet.active() ? 0 : 6);
  });
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "wait status " << st;
}

TEST(EchoOff, ASignalPendingAtTheEndActsOnlyAfterTheTerminalIsBack) {
  Pty pty;
  int st = inChild([&] {
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    {
      platform::EchoOff quiet(pty.slave);
      ::kill(::getpid(), SIGTERM);
    }
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::_exit(7);
  });
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << "wait status " << st;
  EXPECT_TRUE(pty.echoOn());
}

}  // namespace
