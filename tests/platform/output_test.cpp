/*
 * Checks writeAll against two kinds of failing descriptor: one that is only full for the moment,
 * where it must wait and deliver the rest, and one that can't be written at all, where it must
 * return an error. The first test needs a forked reader to drain the pipe, and the order in which
 * both processes close their ends decides whether they finish.
 */
#include "platform/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/scope.h"
#include "support/harness.h"

namespace {

using platform::Fd;

TEST(WriteAll, WaitsOnAFullNonBlockingPipeInsteadOfDroppingBytes) {
  // A parent may leave the console non-blocking: a write then fails with
  // EAGAIN whenever the pipe is full, which is no reason to lose the rest.
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  Fd readEnd(p[0]), writeEnd(p[1]);
  ASSERT_EQ(::fcntl(writeEnd.get(), F_SETFL, O_NONBLOCK), 0);
  const std::string data(4 << 20, 'd');  // far more than a pipe holds

  pid_t reader = ::fork();
  if (reader == 0) {
    // The child inherited a copy of the write end. While it stayed open, read would wait for more
    // data instead of reporting end of file.
    writeEnd.reset();
    size_t total = 0;
    char buf[4096];
    for (ssize_t n; (n = ::read(readEnd.get(), buf, sizeof buf)) != 0;) {
      if (n > 0) total += static_cast<size_t>(n);
    }
    ::_exit(total == data.size() ? 0 : 1);
  }
  readEnd.reset();
  platform::Error e = platform::writeAll(writeEnd.get(), data);
  EXPECT_FALSE(e) << e.message();
  // This closes the last write end and so ends the reader's loop. Done after waitpid, it would
  // leave both processes waiting for each other.
  writeEnd.reset();
  int st = 0;
  ::waitpid(reader, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the reader got fewer bytes";
}

TEST(WriteAll, ReturnsTheFailureAsAnErrorNamingWhatWasWritten) {
  support::TempDir dir;
  support::writeFile(dir / "f", "");
  Fd readOnly(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
  struct Case {
    const char* name;
    std::string target;
    std::string message;
  } cases[] = {
      {"with a name", dir / "f", "write " + dir / "f" + ": Bad file descriptor"},
      {"without one", "", "write: Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Error e = platform::writeAll(readOnly.get(), "x", c.target);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), c.message);
  }
  EXPECT_FALSE(platform::writeAll(readOnly.get(), "")) << "nothing to write is no failure";
}

}  // namespace
