// The command-line words and the screens as a user sees them from the built
// program, on a pipe and on a pseudo-terminal.

#include <gtest/gtest.h>

#include "platform/text.h"
#include "support/harness.h"
#include "support/pty.h"

namespace {

using support::RunResult;

// Compared byte for byte with standard output, so every space and line feed counts. The wizard
// test further down also searches for the heading "用法:" to prove that help was not printed; if
// that heading is reworded here, that search has to follow.
const std::string kHelp =
    "Tavrin Installer - Corvale 一键部署工具\n"
    "\n"
    "用法:\n"
    "  tavrin-installer          启动安装向导\n"
    "  tavrin-installer --about  查看关于信息\n"
    "  tavrin-installer --version 查看版本\n"
    "  tavrin-installer --help   查看帮助\n"
    "\n"
    "功能:\n"
    "  - 自动检测操作系统、磁盘、内存、网络环境\n"
    "  - 自动安装 Node.js 22+ 和 Git\n"
    "  - 被墙网络自动切换国内镜像源\n"
    "  - 交互式配置 AI 模型和通信渠道\n"
    "  - 支持 Windows / Linux / macOS\n"
    "\n"
    "官网: https://www.kelvane.com\n";

const std::string kVersionLine = "tavrin-installer v1.0.0\n";

// The about screen with the title and notice lines wrapped by `title`/`dim`
// opening sequences ("" for none).
std::string aboutScreen(const std::string& title = "", const std::string& dim = "") {
  // One reset sequence ends both the title and the notice, and it depends on `title` alone. The
  // callers therefore pass both sequences or neither: a `dim` without a `title` would be opened
  // and never closed in the expected text.
  std::string close = title.empty() ? "" : "\x1b[0m";
  return "\n" + title + "Tavrin Installer v1.0.0" + close +
         "\n"
         "\n"
         "  Corvale 智能 AI 助手一键部署工具\n"
         "  真正的跨平台支持 - Windows / Linux / macOS\n"
         "\n"
         "  🌐 官网:     https://www.kelvane.com\n"
         "  📦 GitHub:   https://github.com/kelvane/tavrin-installer\n"
         "\n" +
         dim + "  © 2026 Kelvane. All rights reserved." + close + "\n\n";
}

// Continues behind each replacement, so a `to` that contains `from` is not replaced again. In
// "a\r\nb\r\n" the first match is at 1, the search goes on at 2 and finds the next at 3, giving
// "a\nb\n". `from` must not be empty: an empty string matches at every position and the loop would
// not end.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) {
    s.replace(p, from.size(), to);
  }
  return s;
}

// Only the first argument decides: "--help --version" prints the help, "--version --help" the
// version, and further words change nothing. No fake programs are set up, since these words print
// their text without running the checks of the wizard.
TEST(CommandLine, HelpVersionAndAboutPrintTheirTextAndExitZero) {
  support::TempDir tmp;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--help"}, kHelp},
      {{"-h"}, kHelp},
      {{"help"}, kHelp},
      {{"--help", "--version"}, kHelp},
      {{"--version"}, kVersionLine},
      {{"-v"}, kVersionLine},
      {{"version"}, kVersionLine},
      {{"--version", "--help"}, kVersionLine},
      {{"--about"}, aboutScreen()},
      {{"-about"}, aboutScreen()},
      {{"about"}, aboutScreen()},
      {{"about", "extra", "words"}, aboutScreen()},
  };
  for (const Case& c : cases) {
    // Each row has at least one argument, so args[0] exists; the trace shows two at most.
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    RunResult r = support::runInstaller(
        {.args = c.args, .env = support::hermeticEnv(tmp.path(), "/usr/bin:/bin")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// A machine where every check passes and every outside program succeeds, so
// the wizard runs from the banner to the completion screen.
class Wizard : public ::testing::Test {
 protected:
  // The sizes are far above the limits, and node and git report versions that pass, so no
  // installation question comes up and the configuration questions are the only ones left.
  void SetUp() override {
    tools_.add("df",
               "echo 'Filesystem     1G-blocks  Used Available Use% Mounted on'\n"
               "echo '/dev/sda1            98G   40G       53G  43% /'\n");
    tools_.add("free",
               "echo '               total        used        free'\n"
               "echo 'Mem:            7829        1234        4000'\n");
    tools_.addRecorder("node", "v22.13.1\n");
    tools_.addRecorder("git", "git version 2.39.2\n");
    tools_.addRecorder("npm");
    tools_.addRecorder("corvale");
  }

  // Runs the wizard on a pipe with empty input, so each question meets the end of input and takes
  // its default.
  RunResult run(std::vector<std::string> args, std::map<std::string, std::string> extraEnv = {}) {
    std::map<std::string, std::string> env = support::hermeticEnv(tmp_ / "root", tools_.dir());
    // merge moves over only the keys that `env` lacks: where the hermetic environment already has
    // a variable, its own value stays. A test that must override one assigns it directly, as the
    // terminal test does.
    env.merge(extraEnv);
    return support::runInstaller({.args = std::move(args), .env = env, .input = ""});
  }

  // The order of these two fields matters: tools_ is built from a path inside tmp_, so tmp_ has to
  // be constructed first, and it is destroyed last.
  support::TempDir tmp_;
  support::FakeTools tools_{tmp_ / "bin"};
};

const std::string kBannerStart =
    "                                                           \n"
    "  ██████╗ ██████╗ ██████╗ ██╗   ██╗ █████╗ ██╗     ███████╗\n";

// Matched with ends_with, so output printed after the box, even one more empty line, fails the
// test.
const std::string kCompleteEnd =
    "\n"
    "  ✅ Corvale 安装完成！\n"
    "\n"
    "╭──────────────────────────────────────────────────────────────╮\n"
    "│                                                              │\n"
    "│  感谢使用 Tavrin Installer!                                  │\n"
    "│                                                              │\n"
    "│    🌐 官网:     https://www.kelvane.com                      │\n"
    "│    📦 GitHub:   https://github.com/kelvane/tavrin-installer  │\n"
    "│                                                              │\n"
    "│    访问 GitHub 获取最新版本和技术支持                        │\n"
    "│                                                              │\n"
    "╰──────────────────────────────────────────────────────────────╯\n"
    "\n";

// Matching is exact and case-sensitive: near misses such as "-H" or "-help" start the wizard like
// no argument at all. A known word in second place, as in "bogus --help", has no effect either.
TEST_F(Wizard, StartsForEveryOtherFirstArgumentAndSaysNothingAboutIt) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"no argument", {}},
      {"empty argument", {""}},
      {"capital -H", {"-H"}},
      {"-help with one dash", {"-help"}},
      {"-version with one dash", {"-version"}},
      {"--HELP in capitals", {"--HELP"}},
      {"any other word", {"bogus", "--help"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.out.starts_with(kBannerStart)) << r.out;
    EXPECT_TRUE(r.out.ends_with(kCompleteEnd)) << r.out;
    EXPECT_EQ(r.out.find("用法:"), std::string::npos);
    EXPECT_EQ(r.out.find(kVersionLine), std::string::npos);
    // find("") matches at position 0 of any output, so the check would fail for the empty
    // argument; it is left out there.
    if (!c.args.empty() && !c.args[0].empty()) {
      EXPECT_EQ(r.out.find(c.args[0]), std::string::npos) << "the argument is not echoed";
    }
  }
}

// CLICOLOR_FORCE turns colours on although the output is a pipe, and the level is then the basic
// one: codes such as 94 and 92, not the 38;2 or 38;5 forms. In a step line the tag alone is
// coloured; the reset comes before the text.
TEST_F(Wizard, ForcedColoursOnAPipeUseSixteenColours) {
  RunResult r = run({}, {{"CLICOLOR_FORCE", "1"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("\x1b[1;94m\x1b[0m" + std::string(59, ' ') + "\n\x1b[1;94m  ██"))
      << r.out;
  EXPECT_NE(r.out.find("\n\x1b[94m[STEP]\x1b[0m 环境检测\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n\x1b[92m  ✅ Corvale 安装完成！\x1b[0m\n"), std::string::npos);
}

TEST_F(Wizard, OnATruecolorTerminalDrawsTheBannerAndTheBoxInTwentyFourBitColour) {
  std::map<std::string, std::string> env = support::hermeticEnv(tmp_ / "root", tools_.dir());
  env["TERM"] = "xterm-256color";
  env["COLORTERM"] = "truecolor";
  support::PtySession pty(support::installerPath(), {}, env);
  // Each question is awaited before its empty answer is typed, which keeps answers and questions
  // in step. A question that does not appear ends the test here with the output so far.
  for (const char* question :
       {"选择 [1-3]: ", "API Key: ", "(默认: claude-sonnet-4-20250514): ", "(y/N) "}) {
    ASSERT_TRUE(pty.waitFor(question)) << pty.output();
    pty.type("\n");
  }
  EXPECT_EQ(pty.wait(), 0);
  const std::string out = replaceAll(pty.output(), "\r\n", "\n");
  const std::string cyan = "\x1b[38;2;0;191;255m";
  EXPECT_TRUE(out.starts_with("\x1b[1;38;2;0;191;255m\x1b[0m" + std::string(59, ' ') +
                              "\n\x1b[1;38;2;0;191;255m  ██"))
      << out;

  // The box: ten lines of equal display width, the edges coloured as one
  // piece, each side on its own.
  std::string edge;
  // "─" takes several bytes in UTF-8, so the std::string fill constructor, which repeats one char,
  // cannot build the edge. 62 of them and two corners make the 64 columns checked below.
  for (int i = 0; i < 62; ++i) edge += "─";
  size_t top = out.find(cyan + "╭" + edge + "╮\x1b[0m\n");
  ASSERT_NE(top, std::string::npos) << out;
  size_t bottom = out.find(cyan + "╰" + edge + "╯\x1b[0m\n", top);
  ASSERT_NE(bottom, std::string::npos) << out;
  // Cut before the line feed that ends the bottom edge, so the last line of `box` has none.
  std::string box = out.substr(top, out.find('\n', bottom) - top);
  int lines = 0;
  // The last line has no line feed: find gives npos, min turns that into box.size(), and pos
  // becomes box.size() + 1, which ends the loop after that line has been checked and counted.
  for (size_t pos = 0; pos <= box.size(); ++lines) {
    size_t nl = std::min(box.find('\n', pos), box.size());
    std::string line = box.substr(pos, nl - pos);
    EXPECT_EQ(platform::displayWidth(line), 64u) << line;
    // The top and bottom edges are one coloured piece each and were matched whole above. The lines
    // between must colour and reset each side separately, so the colour does not run into the
    // text.
    if (lines > 0 && line.find("╰") == std::string::npos) {
      EXPECT_TRUE(line.starts_with(cyan + "│\x1b[0m")) << line;
      EXPECT_TRUE(line.ends_with(cyan + "│\x1b[0m")) << line;
    }
    pos = nl + 1;
  }
  EXPECT_EQ(lines, 10);
}

TEST(About, ForcedColoursOnAPipeUseSixteenColours) {
  support::TempDir tmp;
  struct Case {
    const char* name;
    std::map<std::string, std::string> extra;
    std::string out;
  } cases[] = {
      {"forced", {{"CLICOLOR_FORCE", "1"}}, aboutScreen("\x1b[1;94m", "\x1b[90m")},
      {"a pipe ignores the terminal type",
       {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}},
       aboutScreen()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env = support::hermeticEnv(tmp.path(), "/usr/bin:/bin");
    // Assignment, unlike merge, lets the row's value replace one that the hermetic environment may
    // have set.
    for (const auto& [k, v] : c.extra) env[k] = v;
    RunResult r = support::runInstaller({.args = {"--about"}, .env = env});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
  }
}

// The same screen at each level: COLORTERM=truecolor gives 38;2 codes, TERM=xterm-256color alone
// gives palette codes, plain xterm gives the sixteen colours, the same codes as when forced on a
// pipe. NO_COLOR wins over a capable TERM and leaves no sequence at all.
TEST(About, OnATerminalFollowsTheTerminalsColourLevel) {
  support::TempDir tmp;
  struct Case {
    const char* name;
    std::map<std::string, std::string> extra;
    std::string out;
  } cases[] = {
      {"truecolor",
       {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}},
       aboutScreen("\x1b[1;38;2;0;191;255m", "\x1b[38;2;128;128;128m")},
      {"256 colours",
       {{"TERM", "xterm-256color"}},
       aboutScreen("\x1b[1;38;5;39m", "\x1b[38;5;102m")},
      {"xterm", {{"TERM", "xterm"}}, aboutScreen("\x1b[1;94m", "\x1b[90m")},
      {"NO_COLOR", {{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}}, aboutScreen()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env = support::hermeticEnv(tmp.path(), "/usr/bin:/bin");
    for (const auto& [k, v] : c.extra) env[k] = v;
    support::PtySession pty(support::installerPath(), {"--about"}, env);
    // The program has to exit before its output is compared, or the text could still be
    // incomplete.
    EXPECT_EQ(pty.wait(), 0);
    // The terminal turns each line feed into CR LF on output.
    EXPECT_EQ(replaceAll(pty.output(), "\r\n", "\n"), c.out);
  }
}

}  // namespace
