#pragma once

#include <signal.h>
#include <termios.h>

#include <array>
#include <string>
#include <string_view>

namespace platform {

// The signals by which a user or the system ends a run early: Ctrl-C, kill,
// a closed terminal, Ctrl-\.
inline constexpr std::array<int, 4> kInterruptSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Blocks the interrupt signals, SIGTSTP and SIGCONT for its lifetime. A
// signal that arrives meanwhile is delivered when it goes.
class InterruptsBlocked {
 public:
  InterruptsBlocked();
  ~InterruptsBlocked();
  InterruptsBlocked(const InterruptsBlocked&) = delete;
  InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

 private:
  sigset_t old_;
};

// What an interrupt undoes before it ends the process. While anything is
// registered, one handler catches each interrupt signal whose disposition
// was the default when the first registration came (an ignored one, say
// under nohup, stays ignored; someone else's handler stays theirs); it puts
// the terminal back, removes the file and the directory, then restores the
// default action and raises the signal again, so the process ends as the
// signal would have ended it. When the last registration goes, the earlier
// dispositions come back. Call these only with InterruptsBlocked in scope,
// so the handler never sees half a change.

// Terminal settings to put back on the terminal at `fd`. Registrations nest:
// the first one's settings hold until the last one is dropped. Job control
// is looked after too, when SIGTSTP and SIGCONT have their default actions:
// Ctrl-Z puts the settings back before the process stops, and when it is
// continued, echo goes off again and `question` is written to `questionFd`
// again (a shell's `fg` restores the shell's own terminal modes, echo on).
void onInterruptRestoreTerminal(int fd, const struct termios& settings, int questionFd = -1,
                                std::string_view question = {});
void dropTerminalRestore();

// A file and then its directory to remove (unlink and rmdir, nothing else:
// the handler may only use calls that are safe there). The paths are copied
// now. One directory at a time; false when one is registered already or a
// path is too long to copy.
bool onInterruptRemove(const std::string& file, const std::string& dir);
void dropRemoval();

}  // namespace platform
