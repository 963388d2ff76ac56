#include "installer/runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/scope.h"
#include "support/harness.h"
#include "support/scoped_env.h"

TEST(RunCmd, ReportsHowTheCommandEnded) {
  struct Case {
    const char* name;
    std::string cmd;
    std::vector<std::string> args;
    std::string want;  // "" for success
  } cases[] = {
      {"exit status 0", "sh", {"-c", "exit 0"}, ""},
      {"exit status 3", "sh", {"-c", "exit 3"}, "exit status 3"},
      {"killed by a signal", "sh", {"-c", "kill -TERM $$"}, "signal: terminated"},
      {"not on PATH",
       "tavrin-no-such-tool",
       {},
       "exec: \"tavrin-no-such-tool\": executable file not found in $PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(installer::runCmd({"PATH=/usr/bin:/bin"}, c.cmd, c.args).message(), c.want);
  }
}

TEST(RunCmd, SharesTheConsoleAndGivesTheNullDeviceAsInput) {
  // Our own standard input holds a typed answer, as the console would while
  // the user answers ahead; the child must neither see nor swallow it.
  support::TempDir tmp;
  support::writeFile(tmp / "typed", "an answer for a later question\n");
  platform::Fd typed(::open((tmp / "typed").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(typed.get(), 0);
  support::ScopedRedirect input(0, typed.get());

  platform::Error err;
  std::string out = support::captureStdout([&] {
    err = installer::runCmd(
        {"PATH=/usr/bin:/bin"}, "sh",
        {"-c", "echo 'from the child'; [ /dev/stdin -ef /dev/null ] && echo null; cat"});
  });
  EXPECT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(out, "from the child\nnull\n");
  // Nothing was read: the answer is still there for the question it is for.
  EXPECT_EQ(::lseek(typed.get(), 0, SEEK_CUR), 0);
}
