/*
 * Checks how the installer decides whether the official Node.js build can run on a machine. Output
 * of getconf or ldd is parsed into an optional CLibrary, and libcRefusal turns a known library
 * into a refusal text, empty when there is no objection. Later the unpacked node is run with
 * --version, and its captured result becomes a failure text, again empty on success. The parsers
 * and message functions are driven by tables of plain strings; detectLibc and checkNodeRuns start
 * small shell scripts from a temporary directory that is the whole PATH they are given.
 */
#include "installer/node_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/scope.h"
#include "support/harness.h"
#include "support/scoped_env.h"

namespace {

using installer::CLibrary;
using Kind = CLibrary::Kind;

// Flattens a result to text, so a table row can hold what it expects as a string and a mismatch
// prints legibly. Musl is shown without a version, because a musl CLibrary is refused whatever its
// version.
std::string describe(const std::optional<CLibrary>& lib) {
  if (!lib) return "unknown";
  if (lib->kind == Kind::Musl) return "musl";
  return "glibc " + std::to_string(lib->major) + "." + std::to_string(lib->minor);
}

// The accepted form is the word glibc, then major and minor as digits, with or without a newline.
// A further component is dropped, so "2.36.9000" gives 2.36, while "2.", ".17", "2.x" or a
// trailing word make the whole line unknown instead of a half-read version.
TEST(LibcFromGetconf, ReadsOnlyGlibcAndItsVersion) {
  struct Case {
    std::string output;
    std::string want;
  } cases[] = {
      {"glibc 2.17\n", "glibc 2.17"},
      {"glibc 2.28", "glibc 2.28"},
      {"glibc 2.41\n", "glibc 2.41"},
      {"glibc 2.36.9000\n", "glibc 2.36"},
      {"glibc 3.0\n", "glibc 3.0"},
      {"", "unknown"},
      {"undefined\n", "unknown"},
      {"GNU_LIBC_VERSION: unknown variable\n", "unknown"},
      {"glibc\n", "unknown"},
      {"glibc 2\n", "unknown"},
      {"glibc 2.\n", "unknown"},
      {"glibc .17\n", "unknown"},
      {"glibc -2.17\n", "unknown"},
      {"glibc 2.x\n", "unknown"},
      {"glibc 2.17 extra\n", "unknown"},
      {"musl 1.2.4\n", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(describe(installer::libcFromGetconf(c.output)), c.want);
  }
}

// Distribution builds repeat the version inside the parentheses with a package suffix, as in
// "2.36-9+deb12u4", and the result must still be 2.36. Musl is recognised by its first line alone;
// the "Version" line after it may be missing.
TEST(LibcFromLdd, ReadsTheFirstLineOfGlibcOrMusl) {
  struct Case {
    std::string output;
    std::string want;
  } cases[] = {
      {"ldd (GNU libc) 2.17\nCopyright (C) 2012 Free Software Foundation, Inc.\n", "glibc 2.17"},
      {"ldd (Debian GLIBC 2.36-9+deb12u4) 2.36\nCopyright\n", "glibc 2.36"},
      {"ldd (Ubuntu GLIBC 2.35-0ubuntu3.8) 2.35\n", "glibc 2.35"},
      {"ldd (GNU libc) 2.28\n", "glibc 2.28"},
      {"musl libc (x86_64)\nVersion 1.2.4\nDynamic Program Loader\n", "musl"},
      {"musl libc (aarch64)\n", "musl"},
      // Only the first line speaks for the library.
      {"ldd: unrecognized option '--version'\nglibc 2.17\n", "unknown"},
      {"ldd (GNU libc) unknown\n", "unknown"},
      {"", "unknown"},
      {"\n", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(describe(installer::libcFromLdd(c.output)), c.want);
  }
}

// Major is compared before minor: 1.99 is refused although 99 is above 28, and 3.0 passes although
// 0 is below it. 2.27 and 2.28 pin both sides of the limit.
TEST(LibcRefusal, RefusesGlibcBefore228AndMusl) {
  struct Case {
    CLibrary lib;
    std::string want;
  } cases[] = {
      {{Kind::Glibc, 2, 17},
       "此系统的 C 库为 glibc 2.17，Node.js v22 官方构建需要 glibc 2.28 或更高版本"},
      {{Kind::Glibc, 2, 27},
       "此系统的 C 库为 glibc 2.27，Node.js v22 官方构建需要 glibc 2.28 或更高版本"},
      {{Kind::Glibc, 1, 99},
       "此系统的 C 库为 glibc 1.99，Node.js v22 官方构建需要 glibc 2.28 或更高版本"},
      {{Kind::Musl}, "此系统的 C 库为 musl，Node.js v22 官方构建需要 glibc 2.28 或更高版本"},
      {{Kind::Glibc, 2, 28}, ""},
      {{Kind::Glibc, 2, 36}, ""},
      {{Kind::Glibc, 3, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.lib));
    EXPECT_EQ(installer::libcRefusal(c.lib), c.want);
  }
}

// A getconf answer that parses wins: in the first row ldd would say musl, yet the result is glibc
// 2.17. Musl's ldd prints on standard error and exits with 1, so neither the stream nor the exit
// status may rule its text out.
TEST(DetectLibc, AsksGetconfFirstThenLddAndGoesOnWhenNeitherKnows) {
  struct Case {
    const char* name;
    std::optional<std::string> getconf;  // script body, nullopt = not on PATH
    std::optional<std::string> ldd;
    std::string want;
  } cases[] = {
      {"getconf answers", "echo 'glibc 2.17'\n", "echo 'musl libc (x86_64)' >&2; exit 1\n",
       "glibc 2.17"},
      {"musl: getconf refuses, ldd names itself on standard error",
       "echo 'getconf: GNU_LIBC_VERSION: unknown variable' >&2; exit 1\n",
       "echo 'musl libc (x86_64)' >&2; echo 'Version 1.2.4' >&2; exit 1\n", "musl"},
      {"no getconf, ldd of glibc", std::nullopt, "echo 'ldd (GNU libc) 2.17'\n", "glibc 2.17"},
      {"getconf prints something else", "echo undefined\n", "echo 'ldd (GNU libc) 2.39'\n",
       "glibc 2.39"},
      {"neither on PATH", std::nullopt, std::nullopt, "unknown"},
      {"neither says anything useful", "exit 1\n", "echo 'ldd: what?'\n", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir tmp;
    support::FakeTools tools(tmp / "bin");
    if (c.getconf) tools.add("getconf", *c.getconf);
    if (c.ldd) tools.add("ldd", *c.ldd);
    // The fake directory is the whole PATH, so a tool missing from a row cannot be answered by the
    // machine's own getconf or ldd. The script bodies therefore get by on shell built-ins such as
    // echo and exit.
    EXPECT_EQ(describe(installer::detectLibc({"PATH=" + tools.dir()})), c.want);
  }
}

// After a failed run the first line that is not blank counts, looked for on standard error, then
// on standard output, and after that comes the exit status or signal. After a successful run
// standard output is trimmed and must be exactly the version; standard error is then ignored.
TEST(NodeRunFailure, QuotesTheFirstLineNodePrintedOrHowItEnded) {
  using platform::ExitStatus;
  const ExitStatus ok{}, failed{ExitStatus::Kind::Exited, 1},
      segv{ExitStatus::Kind::Signaled, SIGSEGV}, killed{ExitStatus::Kind::Signaled, SIGKILL};
  struct Case {
    const char* name;
    // Filled by position: standard output, exit status, whether the time ran out, standard error.
    // The time limit outranks the signal: the "too slow" run ended by SIGKILL but is reported as
    // taking over 10 seconds.
    platform::CapturedRun run;
    std::string want;
  } cases[] = {
      {"the version", {"v22.13.1\n", ok}, ""},
      {"the version with blanks around", {"  v22.13.1  \r\n", ok}, ""},
      {"an old C library",
       {"/h/.local/nodejs/bin/node: /lib64/libc.so.6: version `GLIBC_2.28' not found (required "
        "by /h/.local/nodejs/bin/node)\n/h/.local/nodejs/bin/node: /lib64/libc.so.6: version "
        "`GLIBC_2.25' not found\n",
        failed},
       "/h/.local/nodejs/bin/node: /lib64/libc.so.6: version `GLIBC_2.28' not found (required by "
       "/h/.local/nodejs/bin/node)"},
      {"blank lines before the complaint", {"\n\n  broken\n", failed}, "broken"},
      {"no output", {"", failed}, "exit status 1"},
      {"a crash", {"", segv}, "signal: segmentation fault"},
      {"another version", {"v18.20.4\n", ok}, "node --version 输出 v18.20.4，而不是 v22.13.1"},
      {"nothing at all", {"", ok}, "node --version 没有输出"},
      {"control characters are shown, not sent", {"bad\x1b[2Jnews\n", failed}, "bad\\x1b[2Jnews"},
      {"too slow", {"", killed, true}, "运行 node --version 超过 10 秒仍未结束"},
      {"the version on standard error only",
       {"", ok, false, "v22.13.1\n"},
       "node --version 没有输出"},
      {"the version on standard error, something else on standard output",
       {"Usage: node\n", ok, false, "v22.13.1\n"},
       "node --version 输出 Usage: node，而不是 v22.13.1"},
      {"a complaint on standard error before what standard output holds",
       {"partial\n", failed, false, "\nloader: GLIBC_2.28 not found\n"},
       "loader: GLIBC_2.28 not found"},
      {"nothing on standard error", {"broken\n", failed, false, "  \n"}, "broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The version is passed without the "v" that node prints: "22.13.1" here, "v22.13.1" in the
    // output.
    EXPECT_EQ(installer::nodeRunFailure(c.run, "22.13.1"), c.want);
  }
}

TEST(CheckNodeRuns, ReadsTheVersionFromStandardOutputOnly) {
  struct Case {
    const char* name;
    std::string script;
    std::string error;  // "" = a working node
  } cases[] = {
      {"the version on standard output", "echo v22.13.1\n", ""},
      {"the version on standard error", "echo v22.13.1 >&2\n",
       "解压后的 Node.js 无法运行: node --version 没有输出"},
      {"a loader that cannot run it",
       "echo \"$0: version \\`GLIBC_2.28' not found\" >&2\necho usage\nexit 1\n",
       "解压后的 Node.js 无法运行: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir tmp;
    support::FakeTools tools(tmp / "bin");
    tools.add("node", c.script);
    platform::Error e =
        installer::checkNodeRuns(tools.dir() + "/node", "22.13.1", {"PATH=" + tools.dir()});
    // Compared as a prefix, since the loader's text goes on with a temporary path. For a working
    // node the prefix is empty and matches any message, so the check of ok() below is what proves
    // success.
    EXPECT_EQ(e.message().substr(0, c.error.size()), c.error) << e.message();
    EXPECT_EQ(e.ok(), c.error.empty()) << e.message();
  }
  // The loader's own words, not what went to standard output.
  support::TempDir tmp;
  support::FakeTools tools(tmp / "bin");
  // Picks the loader row by its position, so a row inserted before it would change what runs here.
  // That script prints $0, the path it was started by, which is why the expected message names
  // tools.dir().
  tools.add("node", cases[2].script);
  EXPECT_EQ(
      installer::checkNodeRuns(tools.dir() + "/node", "22.13.1", {"PATH=" + tools.dir()}).message(),
      "解压后的 Node.js 无法运行: " + tools.dir() + "/node: version `GLIBC_2.28' not found");
}

TEST(CheckNodeRuns, LeavesNothingItStartedRunning) {
  support::TempDir tmp;
  // Whatever node leaves behind holds this pipe open; its end shows that
  // all of them are gone.
  const std::string fifo = tmp / "held";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened before node runs, because the script's own open for writing would block until there is
  // a reader. O_NONBLOCK lets this open return although there is no writer yet.
  platform::Fd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.valid());
  support::FakeTools tools(tmp / "bin");
  // The sleep inherits descriptor 3 from the script, so the pipe stays open after node itself has
  // exited successfully. It is named by its full path because PATH holds just the fake tools.
  tools.add("node", "exec 3>" + support::shellQuote(fifo) +
                        "\n"
                        "/bin/sleep 300 &\n"
                        "echo $! >" +
                        support::shellQuote(tmp / "pid") +
                        "\n"
                        "echo v22.13.1\n");

  platform::Error e =
      installer::checkNodeRuns(tools.dir() + "/node", "22.13.1", {"PATH=" + tools.dir()});
  EXPECT_TRUE(e.ok()) << e.message();
  pollfd p{reader.get(), POLLIN, 0};
  // Nothing is written to the pipe, so a hang-up is what wakes poll. The 10 seconds are far below
  // the sleep's 300, so the child cannot simply have finished by itself.
  EXPECT_EQ(::poll(&p, 1, 10000), 1) << "the background child still runs";
  EXPECT_NE(p.revents & POLLHUP, 0);
  // Never leave it behind, whatever the check did.
  const std::string pid = support::readFile(tmp / "pid");
  // Zero revents means that poll timed out and the sleep still holds the pipe. After a hang-up the
  // process is gone and its number may belong to another one, so it must not be killed then.
  if (!pid.empty() && p.revents == 0) ::kill(std::stoi(pid), SIGKILL);
}

}  // namespace
