#pragma once

// Running outside programs: the ways a command can share the console with
// the installer, and (through the headers below) capturing their output,
// how they ended, and finding them on PATH.

#include "platform/capture.h"
#include "platform/error.h"
#include "platform/exitstatus.h"
#include "platform/lookpath.h"
#include "platform/spawn.h"

namespace platform {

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

// Whether the process runs with effective user id 0: what the system
// checks to grant administrator rights.
bool runningAsRoot();

}  // namespace platform
