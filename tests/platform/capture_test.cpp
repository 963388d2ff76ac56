// runCaptureAll: both output streams in one, a time limit, and the end of a
// child told apart from the end of its output; runCaptureApart: the two
// streams apart.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "platform/process.h"
#include "support/harness.h"
#include "support/scoped_env.h"

namespace {

using platform::ExitStatus;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The message on standard error stands between two lines of standard output, so the expected text
// holds only if both streams are collected in the order written. A nonzero exit status is a result
// here, not an error.
TEST(RunCaptureAll, TakesBothStreamsInTheirOrderWithNoInputAndAnyExitStatus) {
  support::TempDir tmp;
  support::FakeTools tools(tmp / "bin");
  tools.add("complains",
            "echo first\n"
            "echo 'loader: version GLIBC_2.28 not found' >&2\n"
            "if read line; then echo \"read: $line\"; else echo 'no input'; fi\n"
            "exit 3\n");
  support::writeFile(tmp / "typed", "typed\n");
  // Our own input has a line to read, so "no input" proves that the child did not inherit it.
  support::ScopedRedirect in(0, tmp / "typed", O_RDONLY);
  auto run = platform::runCaptureAll(
      {tools.dir() + "/complains", {}, platform::currentEnvironment()}, 10s);
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(run->output, "first\nloader: version GLIBC_2.28 not found\nno input\n");
  EXPECT_EQ(run->status.text(), "exit status 3");
  EXPECT_FALSE(run->timedOut);
}

// The end of the child and the end of its output are separate events. In the second row the output
// ends first and the limit must still apply; in the third the child ends first and the open pipe
// must not delay the result. The `exec` makes sleep the child itself, so the kill reaches it
// directly.
TEST(RunCaptureAll, KillsAChildThatOutrunsItsLimitWhateverHoldsItsOutput) {
  struct Case {
    const char* name;
    std::string body;
    std::string output;
    bool timedOut;
  } cases[] = {
      {"silent after a first line", "echo started\nexec /bin/sleep 30\n", "started\n", true},
      {"output closed, still running", "echo bye\nexec >/dev/null 2>&1\nexec /bin/sleep 30\n",
       "bye\n", true},
      // The child is gone at once; what it started keeps the pipe open.
      {"a leftover process holds the pipe", "/bin/sleep 8 &\necho done\n", "done\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir tmp;
    support::FakeTools tools(tmp / "bin");
    tools.add("slow", c.body);
    const auto began = Clock::now();
    auto run = platform::runCaptureAll({tools.dir() + "/slow", {}, platform::currentEnvironment()},
                                       c.timedOut ? 300ms : 20s);
    const auto took = Clock::now() - began;
    ASSERT_TRUE(run.has_value()) << run.error().message();
    EXPECT_EQ(run->output, c.output);
    EXPECT_EQ(run->timedOut, c.timedOut);
    // Below the 8 s of the leftover sleep, so waiting for the pipe to close would fail here.
    EXPECT_LT(took, 5s);
    if (c.timedOut) {
      EXPECT_EQ(run->status.kind, ExitStatus::Kind::Signaled);
      EXPECT_EQ(run->status.value, SIGKILL);
    } else {
      EXPECT_TRUE(run->status.success());
    }
  }
}

// Reaching the cap of 1000 bytes does not end the run: the rest is dropped until the 500 ms limit
// kills the child, which is why timedOut is expected. The cut ignores lines, as 166 lines of 6
// bytes leave 4 bytes of the next.
TEST(RunCaptureAll, KeepsTheFirstBytesOfAnEndlessOutputAndStillEnds) {
  support::TempDir tmp;
  support::FakeTools tools(tmp / "bin");
  tools.add("flood", "exec /usr/bin/yes 'flood'\n");
  auto run = platform::runCaptureAll({tools.dir() + "/flood", {}, platform::currentEnvironment()},
                                     500ms, 1000);
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(run->output.size(), 1000u);
  EXPECT_TRUE(run->output.starts_with("flood\nflood\n"));
  EXPECT_TRUE(run->timedOut);
}

// A child that never ran has no exit status, so these cases come back as errors. The bare name is
// searched on the PATH of the given environment; the name with a slash is found, but the system
// refuses to execute it.
TEST(RunCaptureAll, ReportsStartFailuresAsErrors) {
  support::TempDir tmp;
  support::FakeTools tools(tmp / "bin");
  support::writeFile(tools.dir() + "/garbage", "neither a script nor a program\n", 0755);
  const platform::Environment env = {"PATH=" + tools.dir()};
  struct Case {
    std::string name;
    std::string error;
  } cases[] = {
      {"missing", "exec: \"missing\": executable file not found in $PATH"},
      {tools.dir() + "/garbage", "fork/exec " + tools.dir() + "/garbage: Exec format error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = platform::runCaptureAll({c.name, {}, env}, 10s);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().message(), c.error);
  }
}

// The line on standard error is written between the other two, yet the output closes up around it.
TEST(RunCaptureApart, KeepsStandardOutputAndStandardErrorApart) {
  support::TempDir tmp;
  support::FakeTools tools(tmp / "bin");
  tools.add("both", "echo out\necho err >&2\necho more\nexit 2\n");
  auto run =
      platform::runCaptureApart({tools.dir() + "/both", {}, platform::currentEnvironment()}, 10s);
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(run->output, "out\nmore\n");
  EXPECT_EQ(run->errors, "err\n");
  EXPECT_EQ(run->status.text(), "exit status 2");
  EXPECT_FALSE(run->timedOut);
}

}  // namespace
