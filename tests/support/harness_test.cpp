/*
 * Tests the harness with small shell scripts: what a recorder keeps, how input and the two output
 * streams are piped, what happens at the deadline, and a dialogue on a pseudo-terminal. Each test
 * puts its scripts in a temp directory of its own and runs them by absolute path.
 */
#include "support/harness.h"
#include "support/pty.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(Harness, RecorderKeepsEveryArgumentAndTheEnvironment) {
  support::TempDir tmp;
  support::FakeTools tools(tmp / "bin");
  tools.addRecorder("npm", "hello\n", 3);
  // The arguments are ones a careless record would lose or split: a space, an empty string and a
  // newline. Status 3 shows that the script's own exit code comes through.
  support::RunResult r =
      support::run(tools.dir() + "/npm", {.args = {"a b", "", "line\nbreak"}, .env = {{"X", "1"}}});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "hello\n");
  support::run(tools.dir() + "/npm", {.env = {{"Y", "2"}}});
  auto calls = tools.calls("npm");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"a b", "", "line\nbreak"}));
  // A call without arguments still counts as a call, with an empty list.
  EXPECT_TRUE(calls[1].empty());
  // The shell adds PWD of its own; nothing else leaks in.
  std::vector<std::string> env = tools.lastEnv("npm");
  EXPECT_EQ(env.front(), "Y=2");
  for (const std::string& e : env) EXPECT_TRUE(e == "Y=2" || e.starts_with("PWD=")) << e;
}

TEST(Harness, PipesInputAndSeparatesStreams) {
  support::TempDir tmp;
  support::FakeTools tools(tmp / "bin");
  tools.add("echoer", "/bin/cat; echo err >&2\n");
  support::RunResult r = support::run(tools.dir() + "/echoer", {.input = "one\ntwo"});
  EXPECT_EQ(r.out, "one\ntwo");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Harness, ARunPastItsDeadlineIsKilledAndFailsTheTest) {
  // The cases separate the two things a run waits for, the program's end and the closing of its
  // output: neither has happened, only the program has ended, or only the output is closed.
  struct Case {
    const char* name;
    const char* body;
  } cases[] = {
      {"still running", "echo started\nexec /bin/sleep 5\n"},
      {"ended, but left something holding its output", "/bin/sleep 5 &\necho started\n"},
      {"closed its output and went on", "echo started\nexec /bin/sleep 5 >&- 2>&-\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir tmp;
    support::FakeTools tools(tmp / "bin");
    tools.add("slow", c.body);
    support::RunResult r;
    const auto start = std::chrono::steady_clock::now();
    // The macro catches the failure that run reports, so this test passes only when there is
    // exactly one and its text matches.
    EXPECT_NONFATAL_FAILURE(
        r = support::run(tools.dir() + "/slow", {.deadline = std::chrono::milliseconds(300)}),
        "still running after 300 ms: killed");
    // Three seconds lies below the scripts' five-second sleep, so a run that merely waited for the
    // sleep would not pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "started\n");
    EXPECT_NE(r.err.find("still running after 300 ms: killed"), std::string::npos) << r.err;
  }
}

TEST(Harness, PseudoTerminalRunsAProgramOnATerminal) {
  support::TempDir tmp;
  support::FakeTools tools(tmp / "bin");
  // The script prints "tty" only when both input and output are terminals, then blocks in read, so
  // echo is checked while the program is still waiting for its line.
  tools.add("ask", "[ -t 0 ] && [ -t 1 ] && echo tty; read x; echo \"got $x\"\n");
  support::PtySession pty(tools.dir() + "/ask", {}, {});
  ASSERT_TRUE(pty.waitFor("tty"));
  EXPECT_TRUE(pty.echoOn());
  pty.type("abc\n");
  EXPECT_TRUE(pty.waitFor("got abc"));
  EXPECT_EQ(pty.wait(), 0);
}

}  // namespace
