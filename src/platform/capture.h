#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

#include "platform/error.h"
#include "platform/exitstatus.h"
#include "platform/spawn.h"

namespace platform {

// Starts the command with standard output captured whole, standard error and
// standard input the null device; waits without time limit (signals act on
// the installer as usual: these children are short and ask nothing). Returns the
// captured output when the command exited with status 0.
std::expected<std::string, Error> runCapture(const Command& cmd);

// What a command printed and how it ended, for runCaptureAll and
// runCaptureApart.
struct CapturedRun {
  // Standard output and standard error as they came (runCaptureApart:
  // standard output alone), cut at the bound.
  std::string output;
  ExitStatus status;
  bool timedOut = false;  // killed because it outran its time limit
  std::string errors;     // runCaptureApart: standard error, cut at the bound
};

// Starts the command with standard output and standard error into one pipe
// and standard input the null device, for a program whose complaints are
// the point (a loader that cannot run it writes to standard error). Keeps
// the first `maxBytes` of its output. A child still running after `limit`
// is killed (SIGKILL) and reported as timed out. An error only when it
// could not be started.
std::expected<CapturedRun, Error> runCaptureAll(const Command& cmd, std::chrono::milliseconds limit,
                                                size_t maxBytes = 65536);

// runCaptureAll for a program whose answer is its standard output alone:
// standard output goes into `output` and standard error into `errors`.
// The command runs in a process group of its own, and when the call
// returns, whatever is left of that group is killed (SIGKILL): nothing it
// started outlives the run, unless it left the group.
std::expected<CapturedRun, Error> runCaptureApart(const Command& cmd,
                                                  std::chrono::milliseconds limit,
                                                  size_t maxBytes = 65536);

}  // namespace platform
