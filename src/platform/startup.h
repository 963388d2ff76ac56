#pragma once

#include <signal.h>

namespace platform {

// Start-up hygiene, called first thing in main: reopens any of descriptors
// 0, 1, 2 that is closed on /dev/null, and ignores SIGPIPE and SIGXFSZ
// (remembering whether each was ignored already, so children get back what
// we received).
void initProcess();

// The signals initProcess ignored that were not ignored when the process
// started: every child gets them back with their default action. Empty
// before initProcess.
const sigset_t& signalsIgnoredAtStartup();

}  // namespace platform
