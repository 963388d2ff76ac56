#pragma once

// Shared test support: temp dirs, fake outside programs that record how they
// were called, and running a program with piped input (run.cpp).

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// A fresh directory under the real TMPDIR (or /tmp); removed when it goes
// out of scope unless the current test has failed, so it can be inspected.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string operator/(std::string_view rel) const;

 private:
  std::string path_;
};

// Writes a file (creating parent directories) with the given mode.
void writeFile(const std::string& path, std::string_view content, mode_t mode = 0644);
// The file's content, or "" when it cannot be read.
std::string readFile(const std::string& path);
bool exists(const std::string& path);
// The permission bits of `path` itself (not of a link's target); 0 when it
// cannot be examined.
mode_t modeOf(const std::string& path);
// Whether `path` itself is a directory (a link to one is not).
bool isDir(const std::string& path);
// The names in a directory ("." and ".." left out) in sorted order; none
// when it cannot be read.
std::vector<std::string> entries(const std::string& dir);

// Sets the umask for one scope and puts the old one back.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask);
  ~UmaskGuard();
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;

 private:
  mode_t old_;
};

// `s` in single quotes for /bin/sh, whatever it holds.
std::string shellQuote(std::string_view s);

// `text` with the six characters after each `dirPrefix` (a fresh private
// directory's name as mkdtemp makes it, such as TMPDIR + "/tavrin-node-")
// written as "XXXXXX", so a path into such a directory can be compared.
std::string maskTempNames(std::string text, std::string_view dirPrefix);

// A directory of fake outside programs, meant to be put on PATH. Scripts are
// /bin/sh scripts; PATH may hold only this directory, so scripts call other
// tools by absolute path.
class FakeTools {
 public:
  explicit FakeTools(std::string dir);
  const std::string& dir() const { return dir_; }

  // An executable script `name` whose body follows "#!/bin/sh\n".
  void add(std::string_view name, std::string_view body);

  // A script that records each call (its arguments, and its environment),
  // prints `output` to stdout and exits with `status`.
  void addRecorder(std::string_view name, std::string_view output = "", int status = 0);

  // Takes program `name` away (its recorded calls stay).
  void remove(std::string_view name);

  // Arguments of each recorded call, without argv[0], in call order.
  std::vector<std::vector<std::string>> calls(std::string_view name) const;
  // The environment (NAME=value entries, in order) of the last recorded call.
  std::vector<std::string> lastEnv(std::string_view name) const;

 private:
  std::string dir_;
};

// Room for the slowest run a test makes (seconds, more under the
// sanitizers), and below the 120 seconds ctest gives a whole test.
inline constexpr std::chrono::milliseconds kRunDeadline = std::chrono::seconds(90);

struct RunOptions {
  std::vector<std::string> args;
  // The whole environment of the child.
  std::map<std::string, std::string> env;
  // Bytes on standard input (a pipe closed after them); nullopt = /dev/null.
  std::optional<std::string> input;
  std::string cwd;  // "" = the test's own
  // Starts the program with descriptor 0 closed (overrides `input`).
  bool closeStdin = false;
  // When set, the program runs in a mount namespace of its own where
  // /var/lib/apt/lists is an empty tmpfs holding empty files of these names
  // (apt's package lists, as the git installation looks for them), so what
  // it sees does not depend on this machine's apt state. Needs root.
  std::optional<std::vector<std::string>> aptLists;
  // When set, the program runs with this user and group id and no
  // supplementary groups, as an ordinary user would.
  std::optional<uid_t> uid;
  // A program still running (or whose output is still open) after this is
  // killed, and the run fails the test. Below the test's own time limit,
  // so the failure names the program.
  std::chrono::milliseconds deadline = kRunDeadline;
};

struct RunResult {
  std::string out;        // standard output
  std::string err;        // standard error, then a line of the harness's own when it failed
  int status = -1;        // exit code, or 128 + signal; -1 when it could not start or was killed
  bool timedOut = false;  // killed at the deadline
};

// Runs a program (absolute path) and captures its output. Failing to start
// it, or its passing the deadline, is a test failure.
RunResult run(const std::string& program, const RunOptions& opts);

// The installer executable under test: $TAVRIN_INSTALLER when set (a release
// build, say), otherwise the one this build made.
std::string installerPath();
// The installer this build made, whatever TAVRIN_INSTALLER says.
std::string developmentInstallerPath();
RunResult runInstaller(const RunOptions& opts);

// An environment that keeps a run on this machine: PATH as given, HOME and
// TMPDIR inside `root`, HTTPS_PROXY/https_proxy/HTTP_PROXY/http_proxy to a
// closed loopback port, no NO_PROXY/no_proxy/SSL_CERT_FILE/SSL_CERT_DIR, no
// colour variables, LANG=C.UTF-8, SHELL=/bin/bash. Creates `root`/home and
// `root`/tmp.
std::map<std::string, std::string> hermeticEnv(const std::string& root, const std::string& path);

// A loopback TCP port that nothing listens on.
int closedPort();
// "http://127.0.0.1:<closedPort()>": a server or proxy that refuses every
// connection.
std::string closedUrl();

}  // namespace support
