// End-to-end runs through the wizard's questions: what each answer leads to,
// and answers typed ahead while an outside program runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "support/machine.h"
#include "support/pty.h"

namespace {

using support::kNetworkCN;
using support::Machine;
using support::RunResult;

using Calls = std::vector<std::vector<std::string>>;

TEST(WizardDecisions, GitInstalledThenNodeDeclinedEndsWithOneAfterOnePackageManagerRun) {
  Machine m;
  m.remove("git");
  m.remove("node");
  RunResult r = m.run("y\nn\n");
  EXPECT_EQ(r.status, 1);
  size_t net = r.out.find(kNetworkCN + "\n");
  ASSERT_NE(net, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(net + kNetworkCN.size() + 1),
            "Git 未安装，是否自动安装？ (Y/n) [STEP] 安装 Git ...\n"
            "[INFO] Git 安装完成\n\n"
            "Node.js v22+ 未安装，是否自动安装？ (Y/n) "
            "[ERROR] Node.js 是必需的，退出安装\n");
  // Run as root: the package manager itself, without sudo.
  EXPECT_EQ(m.tools.calls("apt-get"), (Calls{{"install", "-y", "git"}}));
  EXPECT_TRUE(m.tools.calls("sudo").empty());
  EXPECT_TRUE(m.tools.calls("npm").empty());
  EXPECT_TRUE(m.tools.calls("corvale").empty());
  EXPECT_FALSE(support::exists(m.home() + "/.local/nodejs"));
}

TEST(WizardDecisions, AnswersTypedWhileThePackageManagerRunsReachTheirOwnQuestions) {
  Machine m;
  m.remove("git");
  // A package manager that wants a line, as one asking "continue?" does;
  // it must find no input at all, not the answers meant for the wizard.
  // (Run as root, the installer starts it without sudo.)
  m.tools.add("apt-get",
              "echo 'apt-get wants a line'\n"
              "if read line; then printf 'read: %s\\n' \"$line\" > \"$HOME/apt-input\";\n"
              "else echo 'end of input' > \"$HOME/apt-input\"; fi\n");
  support::PtySession pty(support::installerPath(), {}, m.env);
  ASSERT_TRUE(pty.waitFor("Git 未安装，是否自动安装？ (Y/n) ")) << pty.output();
  pty.type("y\n");
  ASSERT_TRUE(pty.waitFor("apt-get wants a line")) << pty.output();
  // Provider 2, its key, the default model, no Discord: typed at once, ahead
  // of every one of those questions.
  pty.type("2\nsk-typed-ahead\n\nn\n");
  EXPECT_EQ(pty.wait(), 0) << pty.output();

  EXPECT_EQ(support::readFile(m.home() + "/apt-input"), "end of input\n");
  EXPECT_EQ(m.tools.calls("corvale"), (Calls{{"setup", "--provider", "openai", "--api-key",
                                              "sk-typed-ahead", "--model", "gpt-4o"}}));
}

}  // namespace
