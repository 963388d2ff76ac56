#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/childsignals.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/exitstatus.h"

namespace platform {

// A command to start: a bare name (or a path holding "/"), its arguments
// (argv[0] is the bare name), and the environment it runs with, whole (an
// empty one is passed empty). A bare name is looked up at start time in the
// PATH of that environment (no PATH there finds nothing): a directory the
// run put first on PATH is found only by a command given that environment.
// `dir` is the child's working directory; "" keeps the installer's own.
struct Command {
  std::string name;
  std::vector<std::string> args;
  EnvLookup env;
  std::string dir;
};

// Where a child's standard streams go; the ways of running a command in
// process.h and capture.h are built on these.
enum class Streams {
  Attached,     // stdin /dev/null, stdout and stderr ours
  Interactive,  // all three ours
  Capture,      // stdin and stderr /dev/null, stdout into a pipe
  CaptureAll,   // stdin /dev/null, stdout and stderr into one pipe
  // stdin /dev/null, stdout and stderr into a pipe each; the child leads a
  // process group of its own, so whatever it starts can be ended with it.
  CaptureApart,
};

// Looks the command up and starts it with its streams set as `streams`
// says; `captureFd` is the write end of the output pipe for the capturing
// ways, `errorFd` that of the error pipe for CaptureApart. With `console`,
// the child starts with the mask and default dispositions a child on the
// console needs. Errors: the lookup error, or "fork/exec PATH: reason".
std::expected<pid_t, Error> spawnChild(const Command& cmd, Streams streams, int captureFd = -1,
                                       const ConsoleChild* console = nullptr, int errorFd = -1);

// Waits for the child `pid` to end, without time limit.
std::expected<ExitStatus, Error> waitChild(pid_t pid);

}  // namespace platform
