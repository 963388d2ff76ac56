/*
 * Runs real child processes through the three runners and checks what the children receive
 * (arguments, environment, streams, directory, signal settings) and how their end is reported.
 * Most children are small shell scripts placed in a temporary tool directory. For start-up
 * behaviour the test binary runs itself again: a constructor sees an environment variable,
 * performs one hidden mode, writes a report and exits before the tests begin. Tests shared by the
 * runners loop over one table whose order matters, since some of them pick runners by index.
 */
#include "platform/process.h"
#include "platform/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/output.h"
#include "platform/scope.h"
#include "support/harness.h"
#include "support/scoped_env.h"

namespace {

using platform::Command;
using platform::Error;

// The test binary doubles as a child program: with this variable set it runs
// one hidden mode instead of the tests, before main and before anything else
// has opened a file.
constexpr const char* kHelperVar = "TAVRIN_PROCESS_TEST_HELPER";

// Reads the link that /proc keeps for the descriptor. readlink adds no terminator, so the string
// is built from the returned length; a failed read is reported as "closed".
std::string fdTarget(int fd) {
  char buf[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n < 0 ? std::string("closed") : std::string(buf, static_cast<size_t>(n));
}

// A null new action makes sigaction a pure query, so asking doesn't change the disposition being
// reported.
bool ignored(int sig) {
  struct sigaction sa {};
  ::sigaction(sig, nullptr, &sa);
  return sa.sa_handler == SIG_IGN;
}

// "argv": prints its own argument vector, NUL-separated.
// "init": calls initProcess, then writes to $TAVRIN_PROCESS_TEST_REPORT what
// its descriptors 0 to 2 are, whether it ignores SIGPIPE, and how
// runCapture of $TAVRIN_PROCESS_TEST_RUN went.
[[gnu::constructor]] void processTestHelper() {
  // This runs at each start of the binary. Without the variable it returns and the tests go ahead;
  // with it, each path ends in _exit, and an unknown mode exits with 2.
  const char* mode = ::getenv(kHelperVar);
  if (mode == nullptr) return;
  if (std::string_view(mode) == "argv") {
    (void)platform::writeAll(STDOUT_FILENO, support::readFile("/proc/self/cmdline"));
    ::_exit(0);
  }
  if (std::string_view(mode) == "init") {
    // This must come before anything opens a file, which would take the lowest free number and so
    // hide a closed standard descriptor. The lines below describe the state it leaves behind.
    platform::initProcess();
    std::string report;
    for (int fd = 0; fd <= 2; ++fd) report += "fd" + std::to_string(fd) + "=" + fdTarget(fd) + "\n";
    report += std::string("pipe-ignored=") + (ignored(SIGPIPE) ? "1" : "0") + "\n";
    report += std::string("xfsz-ignored=") + (ignored(SIGXFSZ) ? "1" : "0") + "\n";
    const char* run = ::getenv("TAVRIN_PROCESS_TEST_RUN");
    // The helper's whole environment is handed on, so the command is found on the PATH set by
    // runInitHelper and can see CHILD_OUT.
    const Command cmd{run ? run : "", {}, platform::currentEnvironment()};
    if (::getenv("TAVRIN_PROCESS_TEST_ATTACHED") != nullptr) {
      // The child's standard output is ours; it writes where the report goes.
      Error e = platform::runAttached(cmd);
      report += "run=" + (e ? "error: " + e.message() : support::readFile(::getenv("CHILD_OUT")));
    } else {
      auto out = platform::runCapture(cmd);
      // "run" is written last because captured output may span lines or be empty; a failure is
      // marked with "error: " to tell it from output.
      report += "run=" + (out ? *out : "error: " + out.error().message());
    }
    int fd = ::open(::getenv("TAVRIN_PROCESS_TEST_REPORT"),
                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    (void)platform::writeAll(fd, report);
    ::_exit(0);
  }
  ::_exit(2);
}
using support::ScopedCwd;
using support::ScopedRedirect;

// Drops the captured text so that runCapture fits the signature the other runners have. Tests that
// care about the output call runCapture directly.
Error viaCapture(const Command& c) {
  auto out = platform::runCapture(c);
  return out ? Error() : out.error();
}

struct Runner {
  const char* name;
  std::function<Error(const Command&)> run;
};

// Other tests rely on this order: index 0 and 1 are the runners sharing our streams, index 2
// captures. Add new runners at the end.
const std::vector<Runner>& runners() {
  static const std::vector<Runner> all = {
      {"runAttached", platform::runAttached},
      {"runInteractive", platform::runInteractive},
      {"runCapture", viaCapture},
  };
  return all;
}

// Gives the path of the running test binary, or an empty string if the link can't be read.
std::string selfExe() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

TEST(Run, ReportsHowTheChildEnded) {
  support::TempDir tmp;
  support::FakeTools tools(tmp / "bin");
  support::ScopedEnv path({{"PATH", tools.dir()}});
  // No core files from the signalled children.
  const char* noCore = "ulimit -c 0 2>/dev/null; ";
  // The scripts signal $$, their own shell, so the runner's direct child dies by the signal. Had a
  // grandchild been killed, the shell would have turned that into an ordinary exit status.
  struct Case {
    const char* name;
    std::string body;
    std::string want;  // "" = success
  } cases[] = {
      {"ok", "exit 0\n", ""},
      {"three", "exit 3\n", "exit status 3"},
      {"killed", std::string(noCore) + "kill -KILL $$\n", "signal: killed"},
      {"terminated", std::string(noCore) + "kill -TERM $$\n", "signal: terminated"},
      {"segfault", std::string(noCore) + "kill -SEGV $$\n", "signal: segmentation fault"},
  };
  for (const Case& c : cases) tools.add(c.name, c.body);
  for (const Runner& r : runners()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(r.name) + " " + c.name);
      Error err = r.run({c.name, {}, platform::currentEnvironment()});
      // Both are checked because they must agree: success goes with an empty message, failure with
      // a text.
      EXPECT_EQ(err.ok(), c.want.empty());
      EXPECT_EQ(err.message(), c.want);
    }
  }
}

TEST(Run, LooksTheCommandUpOnThePathOfTheEnvironmentItRunsWith) {
  support::TempDir tmp;
  support::FakeTools own(tmp / "own");
  support::FakeTools processOnly(tmp / "process");
  own.add("tavrin-own-tool", "exit 0\n");
  processOnly.add("tavrin-process-tool", "exit 0\n");
  // The process's PATH holds only one of the two tools and the explicit environments point at the
  // other, so each lookup shows which PATH was used.
  support::ScopedEnv path({{"PATH", processOnly.dir()}});
  const auto missing = [](const std::string& name) {
    return "exec: \"" + name + "\": executable file not found in $PATH";
  };
  struct Case {
    const char* name;
    std::string command;
    platform::Environment env;
    std::string want;  // "" = it ran
  } cases[] = {
      {"found only on its own PATH", "tavrin-own-tool", platform::Environment{"PATH=" + own.dir()},
       ""},
      {"not taken from the process's PATH when it has its own", "tavrin-process-tool",
       platform::Environment{"PATH=" + own.dir()}, missing("tavrin-process-tool")},
      {"its own environment without PATH finds nothing", "tavrin-process-tool",
       platform::Environment{"A=1"}, missing("tavrin-process-tool")},
      {"a copy of the process's environment, the process's PATH", "tavrin-process-tool",
       platform::currentEnvironment(), ""},
      {"and only that", "tavrin-own-tool", platform::currentEnvironment(),
       missing("tavrin-own-tool")},
  };
  for (const Runner& r : runners()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(r.name) + ": " + c.name);
      EXPECT_EQ(r.run({c.command, {}, c.env}).message(), c.want);
    }
  }
}

TEST(Run, ReportsLookupAndStartFailures) {
  support::TempDir tmp;
  support::FakeTools tools(tmp / "bin");
  // Without an execute bit this file is refused even for root, so the row gives the same result
  // whoever runs the tests.
  support::writeFile(tools.dir() + "/plain", "#!/bin/sh\n", 0644);
  // Executable but in no known format. The runner must report that, and not hand the file to a
  // shell as execvp would.
  support::writeFile(tools.dir() + "/garbage", "neither a script nor a program\n", 0755);
  tools.add("relative", "exit 0\n");
  // With this directory current and "." first on PATH, the bare name "relative" is found as
  // ./relative, which is the case to be refused. Names containing a slash skip the lookup and fail
  // at the start itself.
  ScopedCwd cwd(tools.dir());
  support::ScopedEnv path({{"PATH", ".:/usr/bin:/bin"}});
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"tavrin-no-such-tool", "exec: \"tavrin-no-such-tool\": executable file not found in $PATH"},
      {"relative", "exec: \"relative\": cannot run executable found relative to current directory"},
      {tmp / "missing/tool", "fork/exec " + tmp / "missing/tool" + ": No such file or directory"},
      {tools.dir() + "/plain", "fork/exec " + tools.dir() + "/plain: Permission denied"},
      {tools.dir() + "/garbage", "fork/exec " + tools.dir() + "/garbage: Exec format error"},
  };
  for (const Runner& r : runners()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(r.name) + " " + c.name);
      EXPECT_EQ(r.run({c.name, {}, platform::currentEnvironment()}).message(), c.want);
    }
  }
}

TEST(RunCapture, CollectsStandardOutputWholeAndDropsStandardError) {
  support::TempDir tmp;
  support::FakeTools tools(tmp / "bin");
  // More than a pipe buffer on both streams: a runner that read stderr
  // through a second pipe after stdout would stall here.
  tools.add("chatty",
            "i=0; while [ $i -lt 3000 ]; do\n"
            "  echo \"noise $i ............................................\" >&2\n"
            "  echo \"line $i ,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,\"\n"
            "  i=$((i+1))\n"
            "done\n"
            "printf 'no newline at the end'\n");
  std::string want;
  for (int i = 0; i < 3000; ++i) {
    want += "line " + std::to_string(i) + " ,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,\n";
  }
  want += "no newline at the end";
  // Guards the test's own premise: a Linux pipe holds 64 KiB by default, so smaller output might
  // fit in the buffer and hide a stall.
  ASSERT_GT(want.size(), 128u * 1024u);

  auto out = platform::runCapture({tools.dir() + "/chatty", {}, platform::currentEnvironment()});
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->size(), want.size());
  EXPECT_EQ(*out, want);
}

TEST(RunCapture, ReturnsNoOutputWhenTheChildFails) {
  support::TempDir tmp;
  support::FakeTools tools(tmp / "bin");
  // The script prints before it fails, so there is output that could wrongly be returned in place
  // of the error.
  tools.add("fails", "echo v22.1.0; exit 1\n");
  auto out = platform::runCapture({tools.dir() + "/fails", {}, platform::currentEnvironment()});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "exit status 1");
}

TEST(Run, AttachesTheStandardStreamsAsEachWaySays) {
  support::TempDir tmp;
  support::FakeTools tools(tmp / "bin");
  // cat shows whether input arrives, the echoes show where the two outputs go, and readlink prints
  // what descriptors 0 and 2 really are.
  tools.add("streams",
            "/bin/cat\n"
            "echo out\n"
            "echo err >&2\n"
            "readlink /proc/self/fd/0 /proc/self/fd/2\n");
  support::writeFile(tmp / "in", "typed\n");
  char real[PATH_MAX];
  // The script prints resolved paths, so the expected ones must be resolved as well.
  ASSERT_NE(::realpath(tmp.path().c_str(), real), nullptr);
  const std::string in = std::string(real) + "/in", err = std::string(real) + "/err";
  // With runAttached, input is the null device, so cat adds nothing and "out" comes straight after
  // "before|". With runInteractive, "typed" comes first. With runCapture, neither file gets
  // anything from the child.
  struct Case {
    Runner runner;
    std::string wantOut;
    std::string wantErr;
  } cases[] = {
      {runners()[0], "before|out\n/dev/null\n" + err + "\n", "err\n"},
      {runners()[1], "before|typed\nout\n" + in + "\n" + err + "\n", "err\n"},
      {runners()[2], "before|", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runner.name);
    support::writeFile(tmp / "out", "");
    support::writeFile(tmp / "err", "");
    Error result;
    {
      // The redirects go out of scope before the expectations below, which keeps failure messages
      // out of the files being compared.
      ScopedRedirect toIn(0, tmp / "in", O_RDONLY);
      ScopedRedirect toOut(1, tmp / "out", O_WRONLY);
      ScopedRedirect toErr(2, tmp / "err", O_WRONLY);
      // The child goes on at our offset: the same open file, not a copy.
      platform::writeOut("before|");
      result = c.runner.run({tools.dir() + "/streams", {}, platform::currentEnvironment()});
    }
    EXPECT_TRUE(result.ok()) << result.message();
    EXPECT_EQ(support::readFile(tmp / "out"), c.wantOut);
    EXPECT_EQ(support::readFile(tmp / "err"), c.wantErr);
  }

  // In the loop viaCapture threw the text away, so the script runs once more to show that
  // capturing gives it the null device for both input and errors.
  auto captured =
      platform::runCapture({tools.dir() + "/streams", {}, platform::currentEnvironment()});
  ASSERT_TRUE(captured.has_value()) << captured.error().message();
  EXPECT_EQ(*captured, "out\n/dev/null\n/dev/null\n");
}

TEST(Run, GivesTheChildBlockingStreamsAndPutsTheFlagsBackAfterwards) {
  // A parent may leave the console non-blocking. The flag belongs to the
  // open file the child shares, and most programs lose output under it.
  support::TempDir tmp;
  support::FakeTools tools(tmp / "bin");
  // The script reads the flags of its own shell through $$, because inside $( ) standard output is
  // a pipe. The leading 0 makes the value octal: 0100001 & 04000 is 0, a blocking stream. Results
  // go to the file in $1, since the streams themselves are under test.
  tools.add("flags",
            "for fd in 0 1 2; do\n"
            "  f=$(/bin/sed -n 's/^flags:[[:space:]]*//p' /proc/$$/fdinfo/$fd)\n"
            "  echo \"$fd $(( 0$f & 04000 ))\" >> \"$1\"\n"
            "done\n");
  for (const char* f : {"in", "out", "err"}) support::writeFile(tmp / f, "");
  for (size_t i = 0; i < 2; ++i) {  // runAttached and runInteractive share our streams
    const Runner& runner = runners()[i];
    SCOPED_TRACE(runner.name);
    const std::string report = tmp / (std::string(runner.name) + ".report");
    Error result;
    int after[3] = {};
    {
      ScopedRedirect toIn(0, tmp / "in", O_RDONLY | O_NONBLOCK);
      ScopedRedirect toOut(1, tmp / "out", O_WRONLY | O_NONBLOCK);
      ScopedRedirect toErr(2, tmp / "err", O_WRONLY | O_NONBLOCK);
      result = runner.run({tools.dir() + "/flags", {report}, platform::currentEnvironment()});
      // The flags must be read while the redirects still hold; after the block these numbers stand
      // for other files.
      for (int fd = 0; fd < 3; ++fd) after[fd] = ::fcntl(fd, F_GETFL);
    }
    EXPECT_TRUE(result.ok()) << result.message();
    EXPECT_EQ(support::readFile(report), "0 0\n1 0\n2 0\n");
    for (int fd = 0; fd < 3; ++fd) {
      EXPECT_NE(after[fd] & O_NONBLOCK, 0) << "descriptor " << fd << " left blocking";
    }
  }
}

TEST(Run, StartsTheChildInTheGivenWorkingDirectory) {
  support::TempDir tmp;
  char real[PATH_MAX];
  // pwd -P prints the physical path, so the expectation needs the resolved one.
  ASSERT_NE(::realpath(tmp.path().c_str(), real), nullptr);
  struct Case {
    const char* name;
    std::string dir;
    std::string out;  // "" = the start fails
  } cases[] = {
      {"a plain directory", std::string(real) + "/plain", std::string(real) + "/plain\n"},
      {"a directory with backslashes", std::string(real) + "/a\\nb\\\\c",
       std::string(real) + "/a\\nb\\\\c\n"},
      {"none given keeps ours", "", ""},
      {"a missing directory", std::string(real) + "/missing", ""},
  };
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only directories that should work are created; the missing one has to stay missing.
    if (!c.out.empty()) {
      ASSERT_FALSE(platform::makeDirs(c.dir));
    }
    auto out = platform::runCapture({"/bin/pwd", {"-P"}, platform::currentEnvironment(), c.dir});
    // The empty directory must be tested first: its row also has an empty expected output, which
    // the next branch would take for a failing start.
    if (c.dir.empty()) {
      ASSERT_TRUE(out.has_value()) << out.error().message();
      EXPECT_EQ(*out, std::string(cwd) + "\n");
    } else if (c.out.empty()) {
      // Only the failure counts here; the wording of the message is left open.
      EXPECT_FALSE(out.has_value());
    } else {
      ASSERT_TRUE(out.has_value()) << out.error().message();
      EXPECT_EQ(*out, c.out);
    }
  }
}

TEST(Run, PassesArgumentsOneByOneWithTheBareNameFirst) {
  support::TempDir tmp;
  ::mkdir((tmp / "bin").c_str(), 0755);
  // The link gives this binary a second name that can be found on PATH. The first argument must
  // then be the bare "argv-tool", not the path it was found at.
  ASSERT_EQ(::symlink(selfExe().c_str(), (tmp / "bin/argv-tool").c_str()), 0);
  // The helper variable puts the linked binary into "argv" mode. No shell may come between, so
  // "$HOME" and "*" must arrive as written.
  auto out = platform::runCapture({"argv-tool",
                                   {"a b", "", "$HOME", "*", "--flag=x y"},
                                   {{std::string(kHelperVar) + "=argv", "PATH=" + tmp / "bin"}}});
  ASSERT_TRUE(out.has_value()) << out.error().message();
  std::string want;
  for (const char* a : {"argv-tool", "a b", "", "$HOME", "*", "--flag=x y"}) {
    want.append(a);
    // The kernel ends each argument with a NUL, the last one included, so the empty argument shows
    // up as a NUL of its own.
    want.push_back('\0');
  }
  EXPECT_EQ(*out, want);
}

TEST(Run, PassesAnExplicitEnvironmentExactly) {
  support::ScopedEnv probe({{"TAVRIN_PROBE", "inherited"}});
  // B before A and A given twice show that entries are neither sorted nor merged. TAVRIN_PROBE,
  // set in our own environment, must not turn up.
  platform::Environment env = {"B=two words", "A=1", "EMPTY=", "A=again"};
  auto out = platform::runCapture({"/usr/bin/env", {}, env});
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, "B=two words\nA=1\nEMPTY=\nA=again\n");

  // An empty environment means no variables at all, not a fallback to the process's own.
  auto none = platform::runCapture({"/usr/bin/env", {}, platform::Environment{}});
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_EQ(*none, "");
}

TEST(Run, GivesACopyOfTheProcessEnvironmentAsItIsAtThatMoment) {
  support::TempDir tmp;
  support::FakeTools tools(tmp / "bin");
  tools.add("show", "echo \"$TAVRIN_PROBE|$PATH\"\n");
  support::ScopedEnv path({{"PATH", tools.dir()}});
  // Two rounds are needed: a copy kept from the first call would print "first" again in the
  // second.
  for (const char* value : {"first", "second value"}) {
    SCOPED_TRACE(value);
    support::ScopedEnv probe({{"TAVRIN_PROBE", value}});
    auto out = platform::runCapture({"show", {}, platform::currentEnvironment()});
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(*out, std::string(value) + "|" + tools.dir() + "\n");
  }
}

// How the helper is started: which of 0, 1, 2 are closed and which signals
// it receives ignored.
struct HelperStart {
  std::vector<int> closed;
  std::vector<int> ignoredSignals;
};

// Starts the test binary in its "init" mode and returns its report. With
// `attached`, the helper runs the command with runAttached, and the command
// leaves its output in $CHILD_OUT.
std::string runInitHelper(const HelperStart& how, const std::string& runName,
                          const support::TempDir& tmp, const std::string& toolsDir,
                          bool attached = false) {
  // The old report is removed so that a helper which dies early can't pass on the answer of the
  // case before.
  std::string report = tmp / "report";
  ::unlink(report.c_str());
  std::vector<std::string> env = {
      std::string(kHelperVar) + "=init",      "TAVRIN_PROCESS_TEST_RUN=" + runName,
      "TAVRIN_PROCESS_TEST_REPORT=" + report, "PATH=" + toolsDir + ":/usr/bin:/bin",
      "CHILD_OUT=" + tmp / "child-out",
  };
  if (attached) env.push_back("TAVRIN_PROCESS_TEST_ATTACHED=1");
  // These pointers lead into the strings of env, so they are taken only after the last push_back,
  // which could move the strings.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = selfExe();
  char* argv[] = {self.data(), nullptr};

  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    for (int sig : {SIGPIPE, SIGHUP, SIGCHLD, SIGXFSZ, SIGINT, SIGQUIT}) {
      struct sigaction sa {};
      // exec keeps ignored signals ignored, so the listed ones are first set to default. Otherwise
      // whatever the test runner itself was started with would leak into the helper.
      sa.sa_handler = SIG_DFL;
      for (int ign : how.ignoredSignals) {
        if (ign == sig) sa.sa_handler = SIG_IGN;
      }
      ::sigaction(sig, &sa, nullptr);
    }
    for (int fd : how.closed) ::close(fd);
    ::execve(self.c_str(), argv, envp.data());
    ::_exit(127);
  }
  int st = 0;
  // A signal may interrupt the wait; without another try the child would stay unreaped and st
  // would keep its 0, which reads as success.
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // An ASSERT can't be used in a function that returns a value, so the report is read even after a
  // failure here.
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "helper status " << st;
  return support::readFile(report);
}

// The line "KEY=value" of a helper report.
std::string reportValue(const std::string& report, const std::string& key) {
  // Returns only the first line of the value. A missing key gives "<missing>", which can't be
  // mistaken for an empty value such as the "run=" of a command that printed nothing.
  size_t at = report.find(key + "=");
  if (at == std::string::npos) return "<missing>";
  at += key.size() + 1;
  size_t end = report.find('\n', at);
  return report.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(InitProcess, ReopensClosedStandardDescriptorsOnTheNullDevice) {
  support::TempDir tmp;
  support::FakeTools tools(tmp / "bin");
  tools.add("quiet", "exit 0\n");
  struct Case {
    const char* name;
    std::vector<int> closed;
  } cases[] = {
      {"stdout closed", {1}},
      {"stdin closed", {0}},
      {"all three closed", {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string report = runInitHelper({c.closed, {}}, "quiet", tmp, tools.dir());
    for (int fd = 0; fd <= 2; ++fd) {
      // Descriptors left open must be untouched. The helper inherits them from this process, so
      // our own targets are the expected ones.
      bool wasClosed = std::find(c.closed.begin(), c.closed.end(), fd) != c.closed.end();
      EXPECT_EQ(reportValue(report, "fd" + std::to_string(fd)),
                wasClosed ? "/dev/null" : fdTarget(fd))
          << "fd " << fd;
    }
    EXPECT_EQ(reportValue(report, "run"), "");
  }
}

TEST(InitProcess, ChildrenGetTheDispositionsTheInstallerReceivedWhateverItIgnoresItself) {
  support::TempDir tmp;
  support::FakeTools tools(tmp / "bin");
  tools.add("sigign", "exec grep SigIgn /proc/self/status\n");
  tools.add("sigign-attached", "grep SigIgn /proc/self/status > \"$CHILD_OUT\"\n");
  // The SigIgn mask keeps signal n at bit n - 1: SIGHUP, number 1, is 0x1 and SIGINT, number 2, is
  // 0x2.
  auto bit = [](int sig) { return uint64_t{1} << (sig - 1); };
  // Signals outside this set are masked off before comparing, since the surroundings of the test
  // may have them ignored.
  const uint64_t watched = bit(SIGPIPE) | bit(SIGXFSZ) | bit(SIGINT) | bit(SIGQUIT) | bit(SIGHUP);
  struct Case {
    const char* name;
    bool attached;  // a child on the console: the installer ignores SIGINT, SIGQUIT meanwhile
    std::vector<int> ignoredAtStart;
  } cases[] = {
      {"captured, nothing ignored", false, {}},
      {"captured, everything ignored from the start",
       false,
       {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT, SIGHUP}},
      {"on the console, nothing ignored", true, {}},
      {"on the console, SIGINT and SIGXFSZ ignored from the start", true, {SIGINT, SIGXFSZ}},
      {"on the console, everything ignored from the start",
       true,
       {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT, SIGHUP}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t want = 0;
    for (int sig : c.ignoredAtStart) want |= bit(sig);
    std::string report =
        runInitHelper({{}, c.ignoredAtStart}, c.attached ? "sigign-attached" : "sigign", tmp,
                      tools.dir(), c.attached);
    EXPECT_EQ(reportValue(report, "xfsz-ignored"), "1") << "the installer itself ignores SIGXFSZ";
    std::string line = reportValue(report, "run");
    ASSERT_TRUE(line.starts_with("SigIgn:")) << report;
    // The mask follows the label and a tab, in hexadecimal. With SIGINT and SIGXFSZ (2 and 25)
    // ignored at the start, the watched bits must be 0x1000002.
    const uint64_t mask = std::stoull(line.substr(line.find_first_of("\t ") + 1), nullptr, 16);
    EXPECT_EQ(mask & watched, want) << std::hex << mask;
  }
}

TEST(InitProcess, GivesChildrenBackTheSignalDispositionsTheInstallerReceived) {
  support::TempDir tmp;
  support::FakeTools tools(tmp / "bin");
  tools.add("sigign", "exec grep SigIgn /proc/self/status\n");
  tools.add("three", "exit 3\n");
  // Gives nothing when the command failed, as the value then starts with "error: "; stoull would
  // throw on such text.
  auto maskOf = [](const std::string& report) -> std::optional<uint64_t> {
    std::string line = reportValue(report, "run");
    size_t tab = line.find_first_of("\t ");
    if (!line.starts_with("SigIgn:") || tab == std::string::npos) return std::nullopt;
    return std::stoull(line.substr(tab + 1), nullptr, 16);
  };
  auto bit = [](int sig) { return uint64_t{1} << (sig - 1); };

  struct Case {
    const char* name;
    std::vector<int> ignoredAtStart;
    bool childIgnoresPipe;
    bool childIgnoresHup;
  } cases[] = {
      {"default SIGPIPE comes back, an inherited SIGHUP ignore stays", {SIGHUP}, false, true},
      {"SIGPIPE ignored from the start stays ignored", {SIGPIPE}, true, false},
      {"nothing ignored", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string report = runInitHelper({{}, c.ignoredAtStart}, "sigign", tmp, tools.dir());
    // The helper's own state and its child's are checked apart: ignoring SIGPIPE itself must not
    // make the child ignore it.
    EXPECT_EQ(reportValue(report, "pipe-ignored"), "1") << "the installer itself ignores SIGPIPE";
    std::optional<uint64_t> mask = maskOf(report);
    ASSERT_TRUE(mask.has_value()) << report;
    EXPECT_EQ((*mask & bit(SIGPIPE)) != 0, c.childIgnoresPipe);
    EXPECT_EQ((*mask & bit(SIGHUP)) != 0, c.childIgnoresHup);
  }

  // Started with SIGCHLD ignored, children would be reaped behind our back
  // and their exit status lost.
  std::string report = runInitHelper({{}, {SIGCHLD}}, "three", tmp, tools.dir());
  // Seeing status 3 proves the child could still be waited for; had the kernel reaped it, waitpid
  // would have failed without a status.
  EXPECT_EQ(reportValue(report, "run"), "error: exit status 3");
}

TEST(Run, AttachedSharesTheConsoleAndGivesTheNullDeviceAsInput) {
  // Our own standard input holds a typed answer, as the console would while
  // the user answers ahead; the child must neither see nor swallow it.
  support::TempDir tmp;
  support::writeFile(tmp / "typed", "an answer for a later question\n");
  platform::Fd typed(::open((tmp / "typed").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(typed.get(), 0);
  // Redirecting to the open descriptor rather than the path matters for the last check: duplicates
  // share one file offset, so anything read through 0 would move the offset of typed too.
  support::ScopedRedirect input(0, typed.get());

  platform::Error err;
  // The -ef test prints "null" only if the child's input is the null device. The cat after it ends
  // at once there, but would print the typed answer if our input had been passed on.
  std::string out = support::captureStdout([&] {
    err = platform::runAttached(
        {"sh",
         {"-c", "echo 'from the child'; [ /dev/stdin -ef /dev/null ] && echo null; cat"},
         platform::Environment{"PATH=/usr/bin:/bin"}});
  });
  EXPECT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(out, "from the child\nnull\n");
  // Nothing was read: the answer is still there for the question it is for.
  EXPECT_EQ(::lseek(typed.get(), 0, SEEK_CUR), 0);
}

}  // namespace
