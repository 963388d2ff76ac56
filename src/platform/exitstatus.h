#pragma once

#include <string>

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

// The ExitStatus of a wait status as waitpid reports it for a child that
// has ended.
ExitStatus decodeWaitStatus(int status);

// The conventional name of a signal, as shells and other tools print it
// ("killed", "terminated", "interrupt", "hangup", "segmentation fault",
// "aborted", "CPU time limit exceeded", "I/O possible", ...); an unknown
// number reads "signal N".
std::string signalName(int sig);

}  // namespace platform
