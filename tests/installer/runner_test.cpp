#include "installer/runner.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(installer::runCmd(c.cmd, c.args).message(), c.want);
  }
}

TEST(RunCmd, SharesTheConsoleAndGivesTheNullDeviceAsInput) {
  testing::internal::CaptureStdout();
  // cat copies standard input: nothing, and at once, from the null device.
  platform::Error err = installer::runCmd("sh", {"-c", "echo 'from the child'; cat"});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(out, "from the child\n");
}
