// End-to-end runs of the built installer on a made-up machine: fake outside
// programs on PATH, a temp HOME, piped answers, probes sent to a closed
// loopback proxy.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "addresses.h"
#include "installer/corvale.h"
#include "support/archives.h"
#include "support/harness.h"
#include "support/machine.h"
#include "support/target.h"

namespace {

using support::RunResult;

using support::kDfOK;
using support::kFreeOK;
using support::Machine;

// The menu, questions and lines of the configuration step when every answer
// is empty.
const std::string kDefaultConfigure =
    "\n选择 AI 模型提供商\n\n"
    "  1) Anthropic (Claude) 推荐\n"
    "  2) OpenAI GPT 系列\n"
    "  3) 自定义 OpenAI 兼容 API DeepSeek / Qwen 等\n\n"
    "选择 [1-3]: 请输入 Anthropic API Key: 模型名称 (默认: claude-sonnet-4-20250514): \n"
    "\n是否配置 Discord 通信？ (y/N) ";

// The check rows when everything passes; the OS row is the executable's.
std::string checkRowsOK() {
  // For runs where Node.js and Git are both found. The offline bundle test writes its rows out,
  // because there both are reported missing.
  return "[INFO] 操作系统         ✓ " + support::installerTarget().osRow +
         "\n"
         "[INFO] 磁盘空间         ✓ 51.0 GB 可用\n"
         "[INFO] 内存           ✓ 7953 MB\n"
         "[INFO] Node.js      ✓ v22.13.1\n"
         "[INFO] Git          ✓ git version 2.39.5\n";
}

using support::kNetworkCN;

// The part of the output from the first Step line to the completion screen.
std::string body(const std::string& out) {
  // The line feed before the check mark belongs to the end marker, so the result stops right after
  // the last question, where kDefaultConfigure ends. Without the first marker the whole output is
  // returned, and without the second everything from the first on, so a failed comparison shows
  // what was printed.
  size_t from = out.find("[STEP] 环境检测");
  size_t to = out.find("\n  ✅ Corvale 安装完成！");
  if (from == std::string::npos) return out;
  return out.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// Comparing the whole body, not searching it, is what proves that no installation question was
// asked: an extra line or prompt would break the equality. The configuration questions still
// appear and take their defaults.
TEST(WizardRun, MachineWithEverythingAsksNothingAndCompletes) {
  Machine m;
  RunResult r = m.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(body(r.out), "[STEP] 环境检测\n\n" + checkRowsOK() + "\n" + kNetworkCN +
                             "\n[STEP] 安装 Corvale\n\n"
                             "[STEP] 安装 Corvale ...\n"
                             "[INFO] 使用国内 npm 镜像: " +
                             std::string(addresses::kNpmRegistryCN) +
                             "\n"
                             "[INFO] Corvale 安装成功\n\n"
                             "[STEP] 配置 Corvale\n\n" +
                             kDefaultConfigure);
  EXPECT_NE(r.out.find("感谢使用 Tavrin Installer!"), std::string::npos);
  // The output is a pipe and no colour is forced, so not a single escape character may appear.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);

  std::string cn(addresses::kNpmRegistryCN);
  // The list has one entry, so npm must have run exactly once, with these arguments in this order.
  EXPECT_EQ(m.tools.calls("npm"),
            (std::vector<std::vector<std::string>>{
                {"install", "-g", "@anthropic/corvale@latest", "--registry", cn}}));
  // The shell of the fake npm lists its environment in an order of its own,
  // so only the one value npm sees is checked here.
  std::vector<std::string> registry;
  for (const std::string& e : m.tools.lastEnv("npm")) {
    if (e.starts_with("npm_config_registry=")) registry.push_back(e);
  }
  // Comparing with a one-element list checks the value and also that the variable is present only
  // once. npm is thus told the registry twice, by argument and by environment.
  EXPECT_EQ(registry, std::vector<std::string>{"npm_config_registry=" + cn});
  // The empty key answer leaves --api-key out altogether instead of passing an empty value.
  EXPECT_EQ(m.tools.calls("corvale"),
            (std::vector<std::vector<std::string>>{
                {"setup", "--provider", "anthropic", "--model", "claude-sonnet-4-20250514"}}));
  EXPECT_TRUE(m.tools.calls("sudo").empty());
}

// A closed descriptor is a different case from a pipe that ends at once: reading it fails. Git is
// removed so that a question with default yes is met as well as the Discord one with default no.
TEST(WizardRun, ClosedStandardInputTakesEveryDefault) {
  Machine m;
  m.remove("git");
  // Calls the harness directly because this run needs closeStdin; the machine's environment and
  // package lists are therefore handed over by hand.
  RunResult r = support::run(support::installerPath(),
                             {.env = m.env, .closeStdin = true, .aptLists = m.aptLists});
  EXPECT_EQ(r.status, 0) << r.out;
  // Run as root: the package manager itself, without sudo.
  EXPECT_EQ(m.tools.calls("apt-get"),
            (std::vector<std::vector<std::string>>{{"install", "-y", "git"}}));
  EXPECT_TRUE(m.tools.calls("sudo").empty());
  EXPECT_EQ(m.tools.calls("corvale"),
            (std::vector<std::vector<std::string>>{
                {"setup", "--provider", "anthropic", "--model", "claude-sonnet-4-20250514"}}));
}

// Blanks around an answer and its case do not matter, and nothing but blanks means the default.
// Each input holds one line, so the later configuration questions meet the end of input.
TEST(WizardRun, EmptyOrBlankAnswerToAnInstallQuestionCountsAsYes) {
  for (const char* answer : {"\n", " \t\n", "YES\n"}) {
    SCOPED_TRACE(answer);
    Machine m;
    m.remove("git");
    RunResult r = m.run(std::string(answer));
    EXPECT_EQ(r.status, 0) << r.out;
    // Piped answers are not echoed, so the step line follows the question on the same line.
    EXPECT_NE(r.out.find("Git 未安装，是否自动安装？ (Y/n) [STEP] 安装 Git ...\n"
                         "[INFO] Git 安装完成\n\n[STEP] 安装 Corvale\n"),
              std::string::npos)
        << r.out;
    // Run as root: the package manager itself, without sudo.
    EXPECT_EQ(m.tools.calls("apt-get").size(), 1u);
    EXPECT_TRUE(m.tools.calls("sudo").empty());
  }
}

// The input in order: provider 2, which is openai; the key; an empty line that takes the default
// model gpt-4o; y for Discord; the token.
TEST(WizardRun, ChosenProviderKeyAndModelReachTheSetupCommandButNeverTheScreen) {
  Machine m;
  RunResult r = m.run("2\nsk-secret-123\n\ny\ndiscord-token-456\n");
  EXPECT_EQ(r.status, 0);
  // The exact argument list also shows that the Discord token is not passed on to the setup
  // command.
  EXPECT_EQ(m.tools.calls("corvale"),
            (std::vector<std::vector<std::string>>{{"setup", "--provider", "openai", "--api-key",
                                                    "sk-secret-123", "--model", "gpt-4o"}}));
  EXPECT_EQ(r.out.find("sk-secret-123"), std::string::npos);
  EXPECT_EQ(r.out.find("discord-token-456"), std::string::npos);
  EXPECT_NE(r.out.find("[INFO] Discord Token 已记录，请在 corvale 配置文件中设置\n"),
            std::string::npos);
}

// Each tail runs to the end of the output, so it shows which error comes first and that nothing
// follows it. With disk and memory both failing only the disk is named. After "n" for Git the "y"
// behind it is never used, because the Node.js question is not reached.
TEST(WizardRun, FatalPathsPrintTheirErrorLinesAndExitWithOne) {
  struct Case {
    const char* name;
    std::string df, free;
    bool git, node;
    std::optional<std::string> input;
    std::string tail;  // the output after the network lines and their empty line
  } cases[] = {
      {"disk too small", "printf 'F S U A P M\\n/dev/x 1G 1G 0G 100%% /\\n'\n", kFreeOK, true, true,
       std::nullopt,
       "[ERROR] 磁盘空间 不满足要求: 0.0 GB 可用 (需要至少 1 GB)\n[ERROR] 请释放资源后重试\n"},
      {"disk and memory both fail: disk first",
       "printf 'F S U A P M\\n/dev/x 1G 1G 0G 100%% /\\n'\n", "printf 'h\\nMem: 511 1 1\\n'\n",
       false, false, std::nullopt,
       "[ERROR] 磁盘空间 不满足要求: 0.0 GB 可用 (需要至少 1 GB)\n[ERROR] 请释放资源后重试\n"},
      {"memory fails before any question", kDfOK, "printf 'h\\nMem: 511 1 1\\n'\n", false, false,
       std::nullopt,
       "[ERROR] 内存 不满足要求: 511 MB (建议至少 512 MB)\n[ERROR] 请释放资源后重试\n"},
      {"git declined ends before the Node.js question", kDfOK, kFreeOK, false, false,
       std::string("n\ny\n"), "Git 未安装，是否自动安装？ (Y/n) [ERROR] Git 是必需的，退出安装\n"},
      {"Node.js declined", kDfOK, kFreeOK, true, false, std::string("no\n"),
       "Node.js v22+ 未安装，是否自动安装？ (Y/n) [ERROR] Node.js 是必需的，退出安装\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.tools.add("df", c.df);
    m.tools.add("free", c.free);
    if (!c.git) m.remove("git");
    if (!c.node) m.remove("node");
    RunResult r = m.run(c.input);
    EXPECT_EQ(r.status, 1);
    // The network lines are printed before all of these failures. The tail begins after them and
    // the one line feed of the empty line, hence the + 1 below; if they were absent, npos would
    // wrap round to a wrong offset, so the test stops first.
    size_t net = r.out.find(kNetworkCN + "\n");
    ASSERT_NE(net, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(net + kNetworkCN.size() + 1), c.tail);
    // None of these paths may get as far as installing Corvale.
    EXPECT_TRUE(m.tools.calls("npm").empty());
  }
}

// No input is given, so the installation question for Git is answered by its default, yes, and the
// failing step is reached. The error names the step and then the cause; for npm there are two
// contexts before the cause.
TEST(WizardRun, FailedInstallationsEndTheRunWithTheirContext) {
  struct Case {
    const char* name;
    void (*setup)(Machine&);
    std::string lastLine;
  } cases[] = {
      {"no package manager",
       [](Machine& m) {
         m.remove("git");
         m.remove("apt-get");
       },
       "[ERROR] 安装 Git 失败: 未找到包管理器，请手动安装 git\n"},
      {"the package manager fails (run as root, without sudo)",
       [](Machine& m) {
         m.remove("git");
         // The fake exits with 100, which must come back unchanged in "exit status 100".
         m.tools.addRecorder("apt-get", "", 100);
       },
       "[ERROR] 安装 Git 失败: exit status 100\n"},
      {"npm fails", [](Machine& m) { m.tools.addRecorder("npm", "", 1); },
       "[ERROR] 安装 Corvale 失败: npm install 失败: exit status 1\n"},
      {"npm missing", [](Machine& m) { m.remove("npm"); },
       "[ERROR] 安装 Corvale 失败: npm install 失败: exec: \"npm\": executable file not found in "
       "$PATH\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    c.setup(m);
    RunResult r = m.run();
    EXPECT_EQ(r.status, 1);
    // The sizes are unsigned: with output shorter than the expected line the subtraction below
    // would wrap and substr would throw.
    ASSERT_GE(r.out.size(), c.lastLine.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.lastLine.size()), c.lastLine) << r.out;
  }
}

TEST(WizardRun, NodeDownloadFailureIsReportedWithBothContexts) {
  // Nothing answers: the mirror, then the official site, each tried four
  // times with the real pauses of 1, 2 and 4 seconds between.
  Machine m;
  // With git still present, Node.js is the only thing to install, and the download starts on the
  // default answer.
  m.remove("node");
  const std::string archive = "/v22.13.1/" + support::installerTarget().nodeArchive;
  const std::string mirrored = std::string(addresses::kNodeDistCN) + archive;
  const std::string official = std::string(addresses::kNodeDist) + archive;
  auto start = std::chrono::steady_clock::now();
  RunResult r = m.run();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 1);
  // Two addresses with pauses of 1 + 2 + 4 = 7 seconds each make 14. This is a lower bound only,
  // as the attempts themselves take time too.
  EXPECT_GE(took, std::chrono::seconds(14));
  // Each line of the download, by its start: the reasons are libcurl's.
  std::vector<std::string> expected = {"[INFO] 下载地址: " + mirrored, "[INFO] 正在下载..."};
  for (const std::string& url : {mirrored, official}) {
    if (url == official) expected.push_back("[WARN] 下载失败，改用备用下载源: " + official);
    // Four attempts give three retry lines. The fourth failure has no such line: for the mirror it
    // leads to the switch to the other address, for the official site to the final error. Together
    // that is 2 + 3 + 1 + 3 + 1 = 10 lines.
    for (int k = 1; k <= 3; ++k) {
      expected.push_back("[WARN] 下载中断，正在重试 (" + std::to_string(k) + "/3): Get \"" + url +
                         "\": ");
    }
  }
  expected.push_back("[ERROR] 安装 Node.js 失败: 下载 Node.js 失败: Get \"" + official + "\": ");
  size_t at = r.out.find(expected.front());
  ASSERT_NE(at, std::string::npos) << r.out;
  std::vector<std::string> lines;
  // Gathers every complete line from the download address to the end of the output, so an
  // unexpected line in between changes the count and fails the test.
  for (size_t nl = r.out.find('\n', at); nl != std::string::npos; nl = r.out.find('\n', at)) {
    lines.push_back(r.out.substr(at, nl - at));
    at = nl + 1;
  }
  // Must stop the test on a mismatch, because the loop below indexes both lists with the same i.
  ASSERT_EQ(lines.size(), expected.size()) << r.out;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with(expected[i])) << lines[i];
  }
  // A failed download must not leave an installation directory behind.
  EXPECT_FALSE(support::exists(m.home() + "/.local/nodejs"));
}

TEST(WizardRun, MissingGitAndNodeAreInstalledFromTheOfflineBundle) {
  Machine m;
  m.remove("git");
  m.remove("node");
  // Existing content, to show later that the installer adds to the file and keeps what was there.
  support::writeFile(m.home() + "/.bashrc", "# mine\n");

  // A copy of the installer with a bundle beside it: an official-looking
  // archive whose npm records its arguments in the home.
  std::string app = m.root / "app";
  support::copyInstaller(app);
  // The content need not be a real package: the npm that receives it only writes down its
  // arguments.
  support::writeFile(app + "/assets/corvale-2026.2.25.tgz", "tarball");
  const std::string& archive = support::installerTarget().nodeArchive;
  support::makeNodeArchive(
      app + "/assets/" + archive, m.root / "src",
      {.top = support::installerTarget().nodeTop,
       .npm = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/npm-from-bundle.args\"\n"});

  // Runs the copy, not the usual executable, because the bundle is looked for beside the program
  // that runs. Without input both installation questions take yes.
  RunResult r = m.run(std::nullopt, app + "/tavrin-installer");
  EXPECT_EQ(r.status, 0) << r.out;
  std::string nodeDir = m.home() + "/.local/nodejs";
  // The whole text fixes the order too: Git is installed before the Node.js question is asked, and
  // Corvale comes last.
  EXPECT_EQ(body(r.out),
            "[STEP] 环境检测\n\n"
            "[INFO] 操作系统         ✓ " +
                support::installerTarget().osRow +
                "\n"
                "[INFO] 磁盘空间         ✓ 51.0 GB 可用\n"
                "[INFO] 内存           ✓ 7953 MB\n"
                "[WARN] Node.js      ✗ 未安装 (需要 v22+)\n"
                "[WARN] Git          ✗ 未安装\n\n" +
                kNetworkCN +
                "\nGit 未安装，是否自动安装？ (Y/n) [STEP] 安装 Git ...\n"
                "[INFO] Git 安装完成\n\n"
                "Node.js v22+ 未安装，是否自动安装？ (Y/n) "
                "[STEP] 安装 Node.js v22.13.1 ...\n"
                "[INFO] 使用本地安装包: " +
                archive +
                "\n"
                "[INFO] Node.js 已安装到 " +
                nodeDir +
                "\n[INFO] Node.js 安装完成\n\n"
                "[STEP] 安装 Corvale\n\n"
                "[STEP] 安装 Corvale ...\n"
                "[INFO] 使用本地安装包: corvale-2026.2.25.tgz\n"
                "[INFO] Corvale 安装成功\n\n"
                "[STEP] 配置 Corvale\n\n" +
                kDefaultConfigure);
  // Run as root: the package manager itself, without sudo.
  EXPECT_EQ(m.tools.calls("apt-get"),
            (std::vector<std::vector<std::string>>{{"install", "-y", "git"}}));
  EXPECT_TRUE(m.tools.calls("sudo").empty());
  // The npm just unpacked comes first on PATH and installs the bundle's
  // tarball, copied into a private directory.
  const std::string copyDir = m.env.at("TMPDIR") + "/tavrin-corvale-";
  // The private directory has a random ending, which is masked as XXXXXX so that the path can be
  // compared. The fake npm writes one argument per line.
  EXPECT_EQ(support::maskTempNames(support::readFile(m.home() + "/npm-from-bundle.args"), copyDir),
            "install\n-g\n" + copyDir + "XXXXXX/corvale-2026.2.25.tgz\n");
  // The npm that was on PATH before must not have been called; otherwise the unpacked one did not
  // take precedence.
  EXPECT_TRUE(m.tools.calls("npm").empty());
  // The PATH line is appended after an empty line and the user's own line stays first. $PATH is
  // written literally, for the shell to expand at each start.
  EXPECT_EQ(support::readFile(m.home() + "/.bashrc"),
            "# mine\n\nexport PATH=\"" + nodeDir + "/bin:$PATH\"\n");
  // The archive is unpacked from its place and stays in the bundle.
  EXPECT_TRUE(support::exists(app + "/assets/" + archive));
  EXPECT_NE(r.out.find("感谢使用 Tavrin Installer!"), std::string::npos);
}

TEST(WizardRun, ABundleFileOthersMayChangeIsNamedAndTheRegistryUsedInstead) {
  Machine m;
  std::string app = m.root / "app";
  const std::string exe = support::copyInstaller(app);
  support::writeFile(app + "/assets/corvale-2026.2.25.tgz", "tarball", 0666);
  // The mode given at creation is reduced by the umask, which commonly removes write permission
  // for others. chmod is not subject to it, so the file really gets 0666.
  ASSERT_EQ(::chmod((app + "/assets/corvale-2026.2.25.tgz").c_str(), 0666), 0);

  RunResult r = m.run(std::nullopt, exe);
  EXPECT_EQ(r.status, 0) << r.out;
  // The rejected file is a warning, not an error: the run names it, goes on with the registry and
  // still exits with 0.
  EXPECT_NE(r.out.find("[STEP] 安装 Corvale ...\n"
                       "[WARN] 忽略离线安装包 corvale-2026.2.25.tgz: 可被其他用户写入\n"
                       "[INFO] 使用国内 npm 镜像: "),
            std::string::npos)
      << r.out;
  // Has to hold before the call is indexed. Argument 2 follows "install" and "-g" and is the
  // package: a name from the registry here, where the offline test has a file path.
  ASSERT_EQ(m.tools.calls("npm").size(), 1u);
  EXPECT_EQ(m.tools.calls("npm")[0][2], installer::kCorvalePackage) << "the registry's package";
}

}  // namespace
