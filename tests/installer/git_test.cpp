#include "installer/git.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "support/scoped_env.h"

namespace {

using Args = std::vector<std::string>;

TEST(InstallGit, UsesTheFirstPackageManagerOnPathThroughSudo) {
  struct Case {
    const char* name;
    std::vector<const char*> managers;  // fake package managers on PATH
    Args sudoArgs;
  } cases[] = {
      {"apt-get wins over dnf", {"apt-get", "dnf"}, {"apt-get", "install", "-y", "git"}},
      {"yum before dnf and pacman", {"pacman", "dnf", "yum"}, {"yum", "install", "-y", "git"}},
      {"dnf before pacman", {"pacman", "dnf"}, {"dnf", "install", "-y", "git"}},
      {"pacman alone", {"pacman"}, {"pacman", "-S", "--noconfirm", "git"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir root;
    support::ScopedEnv env;
    support::FakeTools tools(root / "tools");
    env.isolate(root.path(), tools.dir());
    tools.addRecorder("sudo");
    for (const char* pm : c.managers) tools.addRecorder(pm);

    support::CapturedStdout capture(root / "stdout");
    platform::Error e = installer::InstallGit(mirror::Mirrors{.UseCN = true});
    std::string out = capture.finish();
    EXPECT_FALSE(e) << e.message();
    EXPECT_EQ(tools.calls("sudo"), std::vector<Args>{c.sudoArgs});
    for (const char* pm : c.managers) EXPECT_TRUE(tools.calls(pm).empty()) << pm << " run directly";
    EXPECT_NE(out.find("安装 Git ...\n"), std::string::npos) << out;
  }
}

TEST(InstallGit, ReportsFailuresWithTheirOwnTextsAndNeverTriesAnotherManager) {
  struct Case {
    const char* name;
    std::vector<const char*> managers;
    bool haveSudo;
    int sudoStatus;
    std::string error;
    size_t sudoCalls;
  } cases[] = {
      {"no package manager", {}, true, 0, "未找到包管理器，请手动安装 git", 0},
      {"sudo failing", {"apt-get", "yum"}, true, 100, "exit status 100", 1},
      {"sudo missing", {"dnf"}, false, 0, "exec: \"sudo\": executable file not found in $PATH", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir root;
    support::ScopedEnv env;
    support::FakeTools tools(root / "tools");
    env.isolate(root.path(), tools.dir());
    if (c.haveSudo) tools.addRecorder("sudo", "", c.sudoStatus);
    for (const char* pm : c.managers) tools.addRecorder(pm);

    support::CapturedStdout capture(root / "stdout");
    platform::Error e = installer::installGitLinux();
    capture.finish();
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), c.error);
    EXPECT_EQ(tools.calls("sudo").size(), c.sudoCalls);
    for (const char* pm : c.managers) EXPECT_TRUE(tools.calls(pm).empty()) << pm;
  }
}

}  // namespace
