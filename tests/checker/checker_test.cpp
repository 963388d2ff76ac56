/*
 * Tests the environment checks at two levels. The RunAllChecks tests put small fake tools into a
 * temporary directory, make it the PATH of the environment they pass in, and compare the report,
 * the captured output or the recorded calls with what is expected. The remaining tests call the
 * row builders and parsers directly with tables of inputs and results, so limits and odd version
 * strings need no fake program.
 */
#include "checker/checker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/scoped_env.h"
#include "support/target.h"
#include "ui/colors.h"

namespace {

using support::captureStdout;
using support::ScopedCwd;

// A fake tool's body: prints `out` exactly and exits with `status`.
std::string prints(std::string_view out, int status = 0) {
  // Printing through %s keeps percent signs and backslashes in the text literal, and the exit
  // comes last so a tool can give good output and still fail.
  return "printf '%s' " + support::shellQuote(out) + "\nexit " + std::to_string(status) + "\n";
}

// Puts the given figure in the Available column of the root row; "51G" there is expected to show
// as "51.0 GB 可用".
std::string gnuDf(std::string_view avail) {
  return prints(
      "Filesystem     1G-blocks  Used Available Use% Mounted on\n/dev/sda1           100G   "
      "49G  " +
      std::string(avail) + "  49% /\n");
}

// The total is the first figure of the Mem: row; the other columns hold different numbers, so
// reading the wrong one shows.
std::string freeM(std::string_view total) {
  return prints(
      "               total        used        free      shared  buff/cache   available\n"
      "Mem:  " +
      std::string(total) +
      "        4210        8123         300        3557       11680\n"
      "Swap:           2047           0        2047\n");
}

// The row as the user sees it, with the blanks each name gets from "%-12s".
std::string row(std::string_view name, bool ok, std::string_view message) {
  // Blanks are written out as twelve minus the name's code points, such as 12 - 4 = 8 for four
  // Chinese characters, so the expected text does not come from formatRow itself.
  struct Pad {
    std::string_view name;
    size_t blanks;
  } pads[] = {{"操作系统", 8}, {"磁盘空间", 8}, {"内存", 10}, {"Node.js", 5}, {"Git", 9}};
  size_t blanks = 0;
  for (const Pad& p : pads) {
    if (p.name == name) blanks = p.blanks;
  }
  return std::string(name) + std::string(blanks, ' ') + (ok ? " ✓ " : " ✗ ") + std::string(message);
}

struct Want {
  bool ok;
  std::string message;
};

// Each case starts from four working tools and five good rows, and its designated initialisers
// change just what differs. A missing df or free still gives an OK row, while a missing or failing
// node or git does not.
TEST(RunAllChecks, ReportsWhatTheOutsideProgramsTellInFiveRows) {
  struct Case {
    const char* name;
    // Bodies of the fake programs; nullopt leaves the program out.
    std::optional<std::string> df = gnuDf("51G");
    std::optional<std::string> free = freeM("15890");
    std::optional<std::string> node = prints("v22.13.1\n");
    std::optional<std::string> git = prints("git version 2.39.2\n");
    // A node in the relative PATH entry "rel", searched before the others.
    std::optional<std::string> relativeNode = std::nullopt;
    Want disk = {true, "51.0 GB 可用"};
    Want memory = {true, "15890 MB"};
    Want nodejs = {true, "v22.13.1"};
    Want gitRow = {true, "git version 2.39.2"};
  } cases[] = {
      {.name = "everything in place"},
      {.name = "df missing", .df = std::nullopt, .disk = {true, "无法检测，跳过"}},
      {.name = "free missing", .free = std::nullopt, .memory = {true, "无法检测，跳过"}},
      {.name = "a node that fails after printing its version",
       .node = prints("v22.13.1\n", 1),
       .nodejs = {false, "无法获取版本"}},
      {.name = "node missing", .node = std::nullopt, .nodejs = {false, "未安装 (需要 v22+)"}},
      {.name = "node only through a relative PATH entry",
       .node = std::nullopt,
       .relativeNode = prints("v22.13.1\n"),
       .nodejs = {false, "未安装 (需要 v22+)"}},
      {.name = "a relative match is refused even when a later entry has node",
       .relativeNode = prints("v22.13.1\n"),
       .nodejs = {false, "未安装 (需要 v22+)"}},
      {.name = "git prints more than a line",
       .git = prints("\n git version 2.43.0\nextra \n"),
       .gitRow = {true, "git version 2.43.0\nextra"}},
      {.name = "a failing git",
       .git = prints("git version 2.39.2\n", 128),
       .gitRow = {false, "无法获取版本"}},
      {.name = "git missing", .git = std::nullopt, .gitRow = {false, "未安装"}},
      {.name = "everything missing",
       .df = std::nullopt,
       .free = std::nullopt,
       .node = std::nullopt,
       .git = std::nullopt,
       .disk = {true, "无法检测，跳过"},
       .memory = {true, "无法检测，跳过"},
       .nodejs = {false, "未安装 (需要 v22+)"},
       .gitRow = {false, "未安装"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir tmp;
    support::FakeTools tools(tmp / "bin");
    // A tool left out is truly absent, because PATH holds no system directory where the machine's
    // own copy could be found.
    if (c.df) tools.add("df", *c.df);
    if (c.free) tools.add("free", *c.free);
    if (c.node) tools.add("node", *c.node);
    if (c.git) tools.add("git", *c.git);
    std::string path = tools.dir();
    if (c.relativeNode) {
      support::FakeTools relative(tmp / "rel");
      relative.add("node", *c.relativeNode);
      // A lookup that accepted relative matches, or skipped them and went on to the next entry,
      // would find a node here and fail a case that expects none.
      path = "rel:" + path;
    }
    // The entry "rel" resolves against the working directory; without this change of directory the
    // refused node would not be there to refuse.
    ScopedCwd cwd(tmp.path());
    const platform::Environment env = {"PATH=" + path};

    checker::CheckReport report;
    std::string out = captureStdout([&] { report = checker::RunAllChecks(env); });

    std::vector<std::pair<std::string, Want>> want = {
        {"操作系统", {true, support::buildTarget().osRow}},
        {"磁盘空间", c.disk},
        {"内存", c.memory},
        {"Node.js", c.nodejs},
        {"Git", c.gitRow}};
    // Stops the test here on a wrong row count, since the loop indexes both lists.
    ASSERT_EQ(report.checks.size(), want.size());
    std::string wantOut;
    bool allOK = true;
    for (size_t i = 0; i < want.size(); ++i) {
      const auto& [name, w] = want[i];
      EXPECT_EQ(report.checks[i].Name, name);
      EXPECT_EQ(report.checks[i].OK, w.ok) << name;
      EXPECT_EQ(report.checks[i].Message, w.message) << name;
      std::string text = row(name, w.ok, w.message);
      // Built with the same status functions, so the comparison holds at whatever colour level the
      // process has.
      wantOut += (w.ok ? ui::Info(text) : ui::Warn(text)) + "\n";
      allOK = allOK && w.ok;
    }
    EXPECT_EQ(report.allOK, allOK);
    EXPECT_EQ(out, wantOut);
  }
}

TEST(RunAllChecks, AsksNodeAndGitForTheirVersionOnly) {
  support::TempDir tmp;
  support::FakeTools tools(tmp / "bin");
  tools.addRecorder("node", "v22.13.1\n");
  tools.addRecorder("git", "git version 2.39.2\n");
  checker::CheckReport report;
  captureStdout([&] { report = checker::RunAllChecks({"PATH=" + tools.dir()}); });
  using Calls = std::vector<std::vector<std::string>>;
  // Compares the whole list of calls, so a second run or an extra argument fails as well.
  EXPECT_EQ(tools.calls("node"), (Calls{{"--version"}}));
  EXPECT_EQ(tools.calls("git"), (Calls{{"--version"}}));
}

TEST(RunAllChecks, NeitherShowsNorKeepsWhatTheProgramsWriteToStandardError) {
  support::TempDir tmp;
  support::FakeTools tools(tmp / "bin");
  // The noise goes out before the version, so mixing standard error into the result would change
  // the message.
  tools.add("node", "echo 'warning: noisy' >&2\n" + prints("v22.13.1\n"));
  tools.add("git", "echo 'git: noisy' >&2\n" + prints("git version 2.39.2\n"));
  checker::CheckReport report;
  std::string out = captureStdout([&] { report = checker::RunAllChecks({"PATH=" + tools.dir()}); });
  EXPECT_EQ(report.checks[3].Message, "v22.13.1");
  EXPECT_EQ(report.checks[4].Message, "git version 2.39.2");
  EXPECT_EQ(out.find("noisy"), std::string::npos);
}

// A negative reading stands for "not measurable" and passes. For 0.96 the text rounds to "1.0"
// while the limit is tested on the unrounded value, so the row fails although it seems to show
// enough.
TEST(DiskAndMemoryResult, NeedOneGigabyteAnd512MegabytesAndPassWhatCannotBeMeasured) {
  struct Case {
    const char* name;
    checker::CheckResult got;
    std::string_view row;
    Want want;
  } cases[] = {
      {"plenty of disk", checker::diskResult(51), checker::kCheckDisk, {true, "51.0 GB 可用"}},
      {"exactly 1 GB free", checker::diskResult(1), checker::kCheckDisk, {true, "1.0 GB 可用"}},
      {"no space free",
       checker::diskResult(0),
       checker::kCheckDisk,
       {false, "0.0 GB 可用 (需要至少 1 GB)"}},
      {"just under 1 GB shows as 1.0 and still fails",
       checker::diskResult(0.96),
       checker::kCheckDisk,
       {false, "1.0 GB 可用 (需要至少 1 GB)"}},
      {"disk not measurable",
       checker::diskResult(-1),
       checker::kCheckDisk,
       {true, "无法检测，跳过"}},
      {"exactly 512 MB", checker::memoryResult(512), checker::kCheckMemory, {true, "512 MB"}},
      {"511 MB",
       checker::memoryResult(511),
       checker::kCheckMemory,
       {false, "511 MB (建议至少 512 MB)"}},
      {"memory not measurable",
       checker::memoryResult(-1),
       checker::kCheckMemory,
       {true, "无法检测，跳过"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.Name, c.row);
    EXPECT_EQ(c.got.OK, c.want.ok);
    EXPECT_EQ(c.got.Message, c.want.message);
  }
}

// Counting bytes would go wrong here: four Chinese characters are 12 bytes in UTF-8 and would get
// no padding, where 8 blanks are due. Longer names are neither cut nor padded.
TEST(FormatRow, PadsNamesToTwelveCodePoints) {
  struct Case {
    checker::CheckResult result;
    std::string want;
  } cases[] = {
      {{"操作系统", true, "Linux/amd64"}, "操作系统         ✓ Linux/amd64"},
      {{"磁盘空间", false, "0.0 GB 可用 (需要至少 1 GB)"},
       "磁盘空间         ✗ 0.0 GB 可用 (需要至少 1 GB)"},
      {{"内存", true, "512 MB"}, "内存           ✓ 512 MB"},
      {{"Node.js", true, "v22.0.0"}, "Node.js      ✓ v22.0.0"},
      {{"Git", false, "未安装"}, "Git          ✗ 未安装"},
      {{"a name longer than twelve", true, "x"}, "a name longer than twelve ✓ x"},
      {{"", true, ""}, "             ✓ "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result.Name);
    EXPECT_EQ(checker::formatRow(c.result), c.want);
  }
}

// The whole part before the dot must be a number: "22a" and " 22" give 0, as do full-width digits.
// A sign is accepted, and values beyond int64_t stop at its limits rather than wrapping.
TEST(ParseNodeMajor, ReadsTheNumberBeforeTheFirstDot) {
  struct Case {
    const char* version;
    int64_t want;
  } cases[] = {
      {"22.13.1", 22},
      {"21.7.3", 21},
      {"22", 22},
      {"+23.0.0", 23},
      {"-22.0.0", -22},
      {"022.1", 22},
      {"", 0},
      {".1.2", 0},
      {"abc", 0},
      {"22a.1", 0},
      {" 22.1", 0},
      {"\uff12\uff12.0", 0},
      {"99999999999999999999.0", INT64_MAX},
      {"-99999999999999999999.0", INT64_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(checker::parseNodeMajor(c.version), c.want);
  }
}

// Blanks around the output are trimmed and one "v" is taken off before parsing, then one is put
// back for display. So "vv22.0.0" leaves "v22.0.0", whose major version reads as 0, and fails. A
// huge version stops at INT64_MAX and passes; its negative counterpart fails.
TEST(NodeResult, RequiresMajorVersion22AndShowsOneLeadingV) {
  struct Case {
    const char* output;
    bool ok;
    const char* message;
  } cases[] = {
      {"v22.13.1\n", true, "v22.13.1"},
      {"22.1.0", true, "v22.1.0"},
      {"\t v23.0.0-nightly \r\n", true, "v23.0.0-nightly"},
      {"vv22.0.0", false, "vv22.0.0 (需要 v22+)"},
      {"v21.99.99", false, "v21.99.99 (需要 v22+)"},
      {"v99999999999999999999.0", true, "v99999999999999999999.0"},
      {"v-99999999999999999999.0", false, "v-99999999999999999999.0 (需要 v22+)"},
      {"", false, "v (需要 v22+)"},
      {"  node-x.y \n", false, "vnode-x.y (需要 v22+)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    checker::CheckResult r = checker::nodeResult(c.output);
    EXPECT_EQ(r.Name, "Node.js");
    EXPECT_EQ(r.OK, c.ok);
    EXPECT_EQ(r.Message, c.message);
  }
}

// A known system id becomes a display name and an unknown one passes through unchanged, as the
// architecture does in each case. The checkOS row is compared with the build target's text rather
// than a fixed string.
TEST(OsMessage, ShowsTheDisplayNameOfKnownPlatformsAndTheIdOfOthers) {
  EXPECT_EQ(checker::osMessage("linux", "amd64"), "Linux/amd64");
  EXPECT_EQ(checker::osMessage("darwin", "arm64"), "macOS/arm64");
  EXPECT_EQ(checker::osMessage("windows", "386"), "Windows/386");
  EXPECT_EQ(checker::osMessage("freebsd", "amd64"), "freebsd/amd64");
  checker::CheckResult os = checker::checkOS();
  EXPECT_EQ(os.Name, "操作系统");
  EXPECT_TRUE(os.OK);
  EXPECT_EQ(os.Message, support::buildTarget().osRow);
}

}  // namespace
