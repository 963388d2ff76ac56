/*
 * Turns the raw wait status of an ended child into a kind and a number, and those into text for
 * messages. decodeWaitStatus fills the ExitStatus, and text() words it, asking signalName when a
 * signal ended the child.
 */
#include "platform/exitstatus.h"

#include <signal.h>
#include <sys/wait.h>

namespace platform {
namespace {

// The names users know from shells and other tools; real-time signals have
// none and read "signal N".
struct SignalText {
  int sig;
  const char* name;
};
// Searched from the front by number, so the order carries no meaning.
constexpr SignalText kSignalNames[] = {
    {SIGHUP, "hangup"},
    {SIGINT, "interrupt"},
    {SIGQUIT, "quit"},
    {SIGILL, "illegal instruction"},
    {SIGTRAP, "trace/breakpoint trap"},
    {SIGABRT, "aborted"},
    {SIGBUS, "bus error"},
    {SIGFPE, "floating point exception"},
    {SIGKILL, "killed"},
    {SIGUSR1, "user defined signal 1"},
    {SIGSEGV, "segmentation fault"},
    {SIGUSR2, "user defined signal 2"},
    {SIGPIPE, "broken pipe"},
    {SIGALRM, "alarm clock"},
    {SIGTERM, "terminated"},
    {SIGSTKFLT, "stack fault"},
    {SIGCHLD, "child exited"},
    {SIGCONT, "continued"},
    {SIGSTOP, "stopped (signal)"},
    {SIGTSTP, "stopped"},
    {SIGTTIN, "stopped (tty input)"},
    {SIGTTOU, "stopped (tty output)"},
    {SIGURG, "urgent I/O condition"},
    {SIGXCPU, "CPU time limit exceeded"},
    {SIGXFSZ, "file size limit exceeded"},
    {SIGVTALRM, "virtual timer expired"},
    {SIGPROF, "profiling timer expired"},
    {SIGWINCH, "window changed"},
    {SIGIO, "I/O possible"},
    {SIGPWR, "power failure"},
    {SIGSYS, "bad system call"},
};

}  // namespace

std::string ExitStatus::text() const {
  // A signal without a table entry reads "signal: signal 34", as signalName supplies its own
  // fallback wording.
  if (kind == Kind::Signaled) return "signal: " + signalName(value);
  return "exit status " + std::to_string(value);
}

ExitStatus decodeWaitStatus(int status) {
  // WTERMSIG means something only when WIFSIGNALED holds, so that is tested first. On Linux a
  // status of 9 gives Signaled with 9, "signal: killed", while 256 gives Exited with 1, "exit
  // status 1".
  if (WIFSIGNALED(status)) return ExitStatus{ExitStatus::Kind::Signaled, WTERMSIG(status)};
  return ExitStatus{ExitStatus::Kind::Exited, WEXITSTATUS(status)};
}

std::string signalName(int sig) {
  for (const SignalText& s : kSignalNames) {
    if (s.sig == sig) return s.name;
  }
  return "signal " + std::to_string(sig);
}

}  // namespace platform
