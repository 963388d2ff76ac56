#pragma once

// Programs on a pseudo-terminal, as a user at a keyboard runs them: the
// terminal itself, one program on it, and a real shell with job control.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/harness.h"

namespace support {

// A pseudo-terminal pair, both ends open; the slave side stands for the
// user's terminal, the master for the keyboard and screen.
class Pty {
 public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Whether the terminal currently has echo on.
  bool echoOn() const;
  void closeSlave();

  int master = -1;
  int slave = -1;
};

// A program running on a pseudo-terminal (stdin, stdout and stderr).
class PtySession {
 public:
  PtySession(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Types bytes as if at the keyboard.
  void type(std::string_view keys);
  // Reads until the output so far contains `text`; false on timeout or end.
  bool waitFor(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The same, looking only at the output after its first `from` bytes.
  bool waitFor(std::string_view text, size_t from,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Everything read so far.
  const std::string& output() const { return out_; }
  // Whether the terminal currently has echo on.
  bool echoOn() const;
  void signal(int sig);
  // Waits for the end (reading the rest of the output); exit code or 128 + signal.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  void readSome(int timeoutMs);
  Pty pty_;
  int master_ = -1;
  pid_t pid_ = -1;
  std::string out_;
  bool done_ = false;
  int status_ = -1;
};

// A real interactive shell (bash, with job control) on a pseudo-terminal,
// for what a user does with jobs: programs are started by typing their
// command line, Ctrl-Z and fg go through the shell's own handling of the
// terminal. HOME is a fresh directory; no start-up file is read.
class ShellSession {
 public:
  ShellSession();
  PtySession& pty() { return pty_; }
  // Types `keys`, then Ctrl-Z; waits for the shell to report the stopped
  // job and prompt; types fg and waits for `question` to be written again
  // after that. False when something does not come.
  bool suspendAndResume(std::string_view keys, std::string_view question);
  // Waits for the shell's prompt, types exit and waits for its end.
  int exit();

 private:
  TempDir home_;
  PtySession pty_;
};

}  // namespace support
