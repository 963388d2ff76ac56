#pragma once

// Code under test that may end the process (a signal, a hang, a reader
// without bounds) runs in a forked child, so the test program survives to
// report what happened.

#include <sys/types.h>
#include <chrono>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

namespace support {

struct ChildLimits {
  // A watchdog (SIGALRM) ends a child that is still running after this.
  std::chrono::seconds timeout{60};
  // The child's address space in bytes, so a reader without bounds fails
  // there instead of taking the machine's memory. Not applied under the
  // sanitizers, whose shadow memory takes most of the address space.
  std::optional<size_t> memory;
};

// Runs `body` in a forked child (core dumps off) that exits with what
// `body` returns, or 0 when it returns nothing; the child's wait status, so
// 0 means it exited with 0. A failed fork is a test failure and gives -1.
int inChildProcess(const std::function<int()>& body, ChildLimits limits);

template <typename F>
int inChild(F&& body, ChildLimits limits = {}) {
  return inChildProcess(
      [&]() -> int {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
          body();
          return 0;
        } else {
          return body();
        }
      },
      limits);
}

// The exit code in a wait status, or -1 when the child did not exit.
int exitCode(int waitStatus);

// The state letter of a process from /proc: "S" while it sleeps in a
// blocking call such as poll, "Z" once it has ended, '?' when it cannot be
// read.
char processState(pid_t pid);

}  // namespace support
