#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"

namespace platform {

// How a child ended: exited with a code, or killed by a signal.
struct ExitStatus {
  enum class Kind { Exited, Signaled };
  Kind kind = Kind::Exited;
  int value = 0;  // the exit code or the signal number

  bool success() const { return kind == Kind::Exited && value == 0; }
  // "exit status N" or "signal: NAME".
  std::string text() const;
};

// The conventional name of a signal, as shells and other tools print it
// ("killed", "terminated", "interrupt", "hangup", "segmentation fault",
// "aborted", "CPU time limit exceeded", "I/O possible", ...); an unknown
// number reads "signal N".
std::string signalName(int sig);

// Looks a bare command name up in `pathList` (the value of PATH, or nothing
// when PATH is unset): the first directory holding a non-directory file the
// user may execute wins. An empty entry means the current directory; a match
// through a relative entry is refused. A name holding "/" is not looked up
// and is returned as it is. Errors:
//   exec: "NAME": executable file not found in $PATH
//   exec: "NAME": cannot run executable found relative to current directory
std::expected<std::string, Error> lookPath(std::string_view name,
                                           const std::optional<std::string>& pathList);

// The same against the process's PATH at this moment.
std::expected<std::string, Error> lookPath(std::string_view name);

// A command to start: a bare name looked up in PATH at start time (or a path
// holding "/"), its arguments (argv[0] is the bare name), and the
// environment: nullopt inherits the process's as it is then; an empty one is passed empty.
// `dir` is the child's working directory; "" keeps the installer's own.
struct Command {
  std::string name;
  std::vector<std::string> args;
  std::optional<Environment> env;
  std::string dir;
};

// Starts the command with standard output and error the installer's own and
// standard input the null device; waits without time limit. While it runs,
// the streams it shares with the installer are blocking (a child seldom
// copes with a non-blocking console and would lose output); their flags are
// put back when it ends. Meanwhile the installer ignores SIGINT and SIGQUIT
// and passes SIGTERM and SIGHUP on to the child, then ends by that signal
// once the child is gone (see ConsoleChild); the child starts with the
// default action for each signal the installer ignores only for itself.
// Success only for exit status 0; otherwise the lookup error, the start
// error, or ExitStatus::text().
Error runAttached(const Command& cmd);

// Starts the command with all three standard streams the installer's own, so
// it can talk to the user; waits, makes them blocking and handles signals
// meanwhile, like runAttached.
Error runInteractive(const Command& cmd);

// Starts the command with standard output captured whole, standard error and
// standard input the null device; waits without time limit (signals act on
// the installer as usual: these children are short and ask nothing). Returns the
// captured output when the command exited with status 0.
std::expected<std::string, Error> runCapture(const Command& cmd);

// What a command printed and how it ended, for runCaptureAll.
struct CapturedRun {
  std::string output;  // standard output and standard error as they came, cut at the bound
  ExitStatus status;
  bool timedOut = false;  // killed because it outran its time limit
};

// Starts the command with standard output and standard error into one pipe
// and standard input the null device, for a program whose complaints are
// the point (a loader that cannot run it writes to standard error). Keeps
// the first `maxBytes` of its output. A child still running after `limit`
// is killed (SIGKILL) and reported as timed out. An error only when it
// could not be started.
std::expected<CapturedRun, Error> runCaptureAll(const Command& cmd, std::chrono::milliseconds limit,
                                                size_t maxBytes = 65536);

// Whether the process runs with effective user id 0: what the system
// checks to grant administrator rights.
bool runningAsRoot();

// Start-up hygiene, called first thing in main: reopens any of descriptors
// 0, 1, 2 that is closed on /dev/null, and ignores SIGPIPE and SIGXFSZ
// (remembering whether each was ignored already, so children get back what
// we received).
void initProcess();

}  // namespace platform
