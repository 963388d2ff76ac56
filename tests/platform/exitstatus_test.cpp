/*
 * Checks the text and the success flag of a child's exit status, for normal exits and for deaths
 * by signal.
 */
#include "platform/exitstatus.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string_view>

namespace {

using platform::ExitStatus;

// The kind decides how the number is read: the same value is an exit code for Exited and a signal
// number for Signaled. A signal without a name of its own falls back to its number.
TEST(ExitStatus, ReadsAsExitStatusOrSignalName) {
  struct Case {
    ExitStatus status;
    const char* text;
  } cases[] = {
      {{ExitStatus::Kind::Exited, 0}, "exit status 0"},
      {{ExitStatus::Kind::Exited, 3}, "exit status 3"},
      {{ExitStatus::Kind::Exited, 255}, "exit status 255"},
      {{ExitStatus::Kind::Signaled, SIGHUP}, "signal: hangup"},
      {{ExitStatus::Kind::Signaled, SIGINT}, "signal: interrupt"},
      {{ExitStatus::Kind::Signaled, SIGABRT}, "signal: aborted"},
      {{ExitStatus::Kind::Signaled, SIGKILL}, "signal: killed"},
      {{ExitStatus::Kind::Signaled, SIGSEGV}, "signal: segmentation fault"},
      {{ExitStatus::Kind::Signaled, SIGPIPE}, "signal: broken pipe"},
      {{ExitStatus::Kind::Signaled, SIGTERM}, "signal: terminated"},
      {{ExitStatus::Kind::Signaled, SIGUSR2}, "signal: user defined signal 2"},
      {{ExitStatus::Kind::Signaled, 40}, "signal: signal 40"},  // a real-time signal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.status.text(), c.text);
    // Only a normal exit with 0 is a success.
    EXPECT_EQ(c.status.success(), std::string_view(c.text) == "exit status 0");
  }
}

}  // namespace
