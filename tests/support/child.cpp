/*
 * Runs code that may crash or hang in a forked child, sets a watchdog and resource limits there
 * before the body starts, and returns the raw wait status to the parent. A separate helper turns
 * that status into an exit code, and another reads a process's state from /proc.
 */
#include "support/child.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/harness.h"

namespace support {

int inChildProcess(const std::function<int()>& body, ChildLimits limits) {
  pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << ::strerror(errno);
    return -1;
  }
  if (pid == 0) {
    ::alarm(static_cast<unsigned>(limits.timeout.count()));
    struct rlimit noCore {};
    ::setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT and SIGABRT would dump core
#if !defined(__SANITIZE_ADDRESS__)
    if (limits.memory) {
      struct rlimit mem {
        *limits.memory, *limits.memory
      };
      ::setrlimit(RLIMIT_AS, &mem);
    }
#endif
    ::_exit(body());
  }
  int st = 0;
  // A signal handled in the parent can interrupt the wait, so EINTR tries again.
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return st;
}

int exitCode(int waitStatus) {
  return waitStatus >= 0 && WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}

char processState(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The program name in parentheses may itself hold ')' or spaces, so the last ')' is the anchor:
  // in "42 (a) b) S 1" the state sits two characters after it.
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

}  // namespace support
