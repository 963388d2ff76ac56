/*
 * Tests two decisions of the wizard: what planInstall concludes from the checker's rows, and which
 * closing line closingLine gives after directories were put on PATH. The plan cases come first as
 * a table of hand-made rows, built by failing() on top of passingRows(), and then again with
 * results from the checker's own functions, so that names and messages are tied to their real
 * source. The closing-line cases replay a run's PATH changes in order and compare both the kind of
 * line and its exact text. The tables run in loops that trace the case name, so a failure tells
 * which row of the table it belongs to.
 */
#include "wizard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checker/checker.h"
#include "support/harness.h"
#include "support/scoped_env.h"

namespace {

using checker::CheckResult;
using wizard::ClosingLine;
using wizard::closingLine;
using wizard::InstallPlan;
using wizard::PathChanges;
using wizard::planInstall;

// The five rows as RunAllChecks gives them, all passing.
std::vector<CheckResult> passingRows() {
  return {
      {std::string(checker::kCheckOS), true, "Linux/amd64"},
      {std::string(checker::kCheckDisk), true, "51.0 GB 可用"},
      {std::string(checker::kCheckMemory), true, "7953 MB"},
      {std::string(checker::kCheckNodeJS), true, "v22.13.1"},
      {std::string(checker::kCheckGit), true, "git version 2.39.5"},
  };
}

// The rows with the named ones failed, each with its own message.
std::vector<CheckResult> failing(std::vector<std::pair<std::string_view, std::string>> failed) {
  // Starting from passing rows keeps the checker's order whatever order the failures are named in,
  // and that order matters because the first fatal row is the one reported. A name that matches no
  // row is dropped silently, so pass the checker's constants.
  std::vector<CheckResult> rows = passingRows();
  for (const auto& [name, message] : failed) {
    for (CheckResult& r : rows) {
      // The new value is built in full, with its own copy of the name, before it is assigned, so
      // reading r.Name here is sound.
      if (r.Name == name) r = {r.Name, false, message};
    }
  }
  return rows;
}

TEST(PlanInstall, FollowsTheFailedRows) {
  // The first line is the row's name, " 不满足要求: " and the row's message unchanged; the second is a
  // fixed hint. The disk cases below share it, so their rows must carry exactly this message.
  const std::vector<std::string> diskFatal = {"磁盘空间 不满足要求: 0.5 GB 可用 (需要至少 1 GB)",
                                              "请释放资源后重试"};
  struct Case {
    const char* name;
    std::vector<CheckResult> rows;
    // Fields left out of an expected plan mean no fatal lines and no tool to install. The fatal
    // cases therefore also check that missing tools are not asked for.
    InstallPlan want;
  } cases[] = {
      {"every row passes", passingRows(), {}},
      {"no rows at all", {}, {}},
      {"git missing", failing({{checker::kCheckGit, "未安装"}}), {.needGit = true}},
      {"Node.js too old",
       failing({{checker::kCheckNodeJS, "v20.1.0 (需要 v22+)"}}),
       {.needNode = true}},
      {"both tools missing",
       failing({{checker::kCheckNodeJS, "未安装 (需要 v22+)"}, {checker::kCheckGit, "未安装"}}),
       {.needGit = true, .needNode = true}},
      {"disk too small",
       failing({{checker::kCheckDisk, "0.5 GB 可用 (需要至少 1 GB)"}}),
       {.fatal = diskFatal}},
      {"memory too small",
       failing({{checker::kCheckMemory, "511 MB (建议至少 512 MB)"}}),
       {.fatal = {"内存 不满足要求: 511 MB (建议至少 512 MB)", "请释放资源后重试"}}},
      {"disk and memory: the first row is the one reported",
       failing({{checker::kCheckDisk, "0.5 GB 可用 (需要至少 1 GB)"},
                {checker::kCheckMemory, "511 MB (建议至少 512 MB)"}}),
       {.fatal = diskFatal}},
      {"a fatal row wins over missing tools and asks for nothing",
       failing({{checker::kCheckDisk, "0.5 GB 可用 (需要至少 1 GB)"},
                {checker::kCheckNodeJS, "未安装 (需要 v22+)"},
                {checker::kCheckGit, "未安装"}}),
       {.fatal = diskFatal}},
      {"a failed row the wizard does not act on changes nothing",
       failing({{checker::kCheckOS, "plan9/amd64"}}),
       {}},
      {"a tool row that passes is not installed",
       {{std::string(checker::kCheckGit), true, "git version 2.39.5"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallPlan got = planInstall(c.rows);
    // Compared field by field, so a failure shows which part of the plan differs.
    EXPECT_EQ(got.fatal, c.want.fatal);
    EXPECT_EQ(got.needGit, c.want.needGit);
    EXPECT_EQ(got.needNode, c.want.needNode);
  }
}

TEST(PlanInstall, RecognisesTheRowsTheCheckerProduces) {
  // The checker's own failing results, not hand-written names: a row the
  // wizard fails to recognise would silently lose its fatal path or install.
  std::vector<CheckResult> rows = {checker::checkOS(), checker::diskResult(0.5),
                                   checker::memoryResult(100), checker::nodeResult("v18.0.0")};
  // Disk, memory and Node.js all fall short here, and the disk row wins because it comes first.
  InstallPlan disk = planInstall(rows);
  EXPECT_EQ(disk.fatal,
            (std::vector<std::string>{"磁盘空间 不满足要求: 0.5 GB 可用 (需要至少 1 GB)",
                                      "请释放资源后重试"}));
  // With 2 GB the disk row passes the 1 GB minimum, so the memory row, 100 MB against 512, becomes
  // the fatal one.
  rows = {checker::checkOS(), checker::diskResult(2), checker::memoryResult(100)};
  EXPECT_EQ(
      planInstall(rows).fatal,
      (std::vector<std::string>{"内存 不满足要求: 100 MB (建议至少 512 MB)", "请释放资源后重试"}));

  // Neither tool on an empty PATH.
  support::TempDir empty;
  // PATH holds just an empty directory, so the result does not depend on tools installed on the
  // machine running the test. Disk and memory get passing values, since a fatal row would hide
  // both needs.
  const platform::Environment env = {"PATH=" + empty.path()};
  rows = {checker::diskResult(2), checker::memoryResult(1024), checker::checkNodeJS(env),
          checker::checkGit(env)};
  InstallPlan tools = planInstall(rows);
  EXPECT_TRUE(tools.fatal.empty());
  EXPECT_TRUE(tools.needNode);
  EXPECT_TRUE(tools.needGit);
}

TEST(ClosingLine, TellsTheTruthAboutNewTerminalsAndHowToFixTheOpenOne) {
  using Kind = ClosingLine::Kind;
  using Dir = PathChanges::Dir;
  const std::string info = "新打开的终端中可直接使用 corvale；在当前终端中请先运行: ";
  const auto warn = [](const std::string& shell) {
    return "未能为登录 shell " + shell +
           " 写入启动文件，新打开的终端可能找不到 corvale；请把这一行加入它的启动文件: ";
  };
  const std::string node = "/h/.local/nodejs/bin", npm = "/h/.npm-global/bin";
  const std::vector<std::string> bashrc = {"/h/.bashrc"}, profile = {"/h/.bash_profile"};
  struct Case {
    const char* name;
    // Each entry holds the directory, whether the starting PATH lacked it, whether its start-up
    // line was written, and the files read by the login shell that hold that line. Written with no
    // files means the line went somewhere this shell does not read.
    std::vector<Dir> putFirst;  // in the order the run put them
    const char* shell;
    // None when no directory is new or a new one's line could not be written. Otherwise Info needs
    // one file holding the lines of all new directories: {.bashrc, .bash_profile} and
    // {.bash_profile} share one, while {.bashrc} and {.bash_profile} share none and give Warn.
    Kind kind;
    // The command lists the last directory put first at the front, including one the starting PATH
    // already held. A "!" moves the directories into single quotes, but $PATH stays in double
    // quotes so that it still expands.
    std::string text;
  } cases[] = {
      {"nothing put on PATH", {}, "/bin/bash", Kind::None, ""},
      {"Node.js with its line where the shell reads it",
       {{node, true, true, bashrc}},
       "/bin/bash",
       Kind::Info,
       info + "export PATH=\"/h/.local/nodejs/bin:$PATH\""},
      {"Node.js whose line could not be written: its warning said so",
       {{node, true, false, {}}},
       "/bin/bash",
       Kind::None,
       ""},
      {"Node.js, then npm's bin: the last put first leads",
       {{node, true, true, bashrc}, {npm, true, true, bashrc}},
       "/bin/bash",
       Kind::Info,
       info + "export PATH=\"/h/.npm-global/bin:/h/.local/nodejs/bin:$PATH\""},
      {"one line in place is not enough for both, and the other was warned about",
       {{node, true, false, {}}, {npm, true, true, bashrc}},
       "/bin/bash",
       Kind::None,
       ""},
      {"a directory the starting PATH held needs no line",
       {{node, true, true, bashrc}, {npm, false, false, {}}},
       "/bin/bash",
       Kind::Info,
       info + "export PATH=\"/h/.npm-global/bin:/h/.local/nodejs/bin:$PATH\""},
      {"only a directory the starting PATH held",
       {{npm, false, false, {}}},
       "/bin/bash",
       Kind::None,
       ""},
      {"quoted as the start-up line is",
       {{"/h/$x \"q\"/bin", true, true, bashrc}},
       "/bin/bash",
       Kind::Info,
       info + "export PATH=\"/h/\\$x \\\"q\\\"/bin:$PATH\""},
      {"a \"!\" asks for single quotes, a quote inside written '\\''",
       {{"/h/it's!/bin", true, true, bashrc}},
       "/usr/bin/zsh",
       Kind::Info,
       info + "export PATH='/h/it'\\''s!/bin':\"$PATH\""},
      {"an unknown login shell reads none of the files",
       {{node, true, true, {}}},
       "/usr/bin/tcsh",
       Kind::Warn,
       warn("/usr/bin/tcsh") + "export PATH=\"/h/.local/nodejs/bin:$PATH\""},
      {"the login shell's own file failed, the first one was written",
       {{node, true, true, {}}, {npm, true, true, {}}},
       "/usr/bin/zsh",
       Kind::Warn,
       warn("/usr/bin/zsh") + "export PATH=\"/h/.npm-global/bin:/h/.local/nodejs/bin:$PATH\""},
      {"no file holds both lines",
       {{node, true, true, bashrc}, {npm, true, true, profile}},
       "/bin/bash",
       Kind::Warn,
       warn("/bin/bash") + "export PATH=\"/h/.npm-global/bin:/h/.local/nodejs/bin:$PATH\""},
      {"one of two files holds both",
       {{node, true, true, {"/h/.bashrc", "/h/.bash_profile"}}, {npm, true, true, profile}},
       "/bin/bash",
       Kind::Info,
       info + "export PATH=\"/h/.npm-global/bin:/h/.local/nodejs/bin:$PATH\""},
      {"no login shell known, in the paste line a \"!\"",
       {{"/h/a!b/bin", true, true, {}}},
       "",
       Kind::Warn,
       warn("(未知)") + "export PATH='/h/a!b/bin':\"$PATH\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PathChanges changes;
    // Order matters: node and then npm must give npm's directory ahead of node's.
    for (const Dir& d : c.putFirst) changes.putFirst(d);
    ClosingLine got = closingLine(changes, c.shell);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.text, c.text);
  }
}

}  // namespace
