/*
 * Runs the Git step against fake package managers and a fake sudo, and checks which command is
 * started, with which arguments and what the user sees. GitMachine sets up a private directory
 * tree whose tool directory serves as PATH; a test adds the tools it wants, runs the step through
 * as() or directly, and then reads the calls the tools recorded. The records and the captured
 * output are files, so they also survive when the step runs in a child process.
 */
#include "installer/git.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/harness.h"
#include "support/mounts.h"
#include "support/scoped_env.h"

namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

constexpr unsigned kOrdinaryUser = 65534;

// Fake tools, an apt list directory and captured output, usable by an
// ordinary user as well as by root.
struct GitMachine {
  // The body runs after the members are initialised, so root, tools and lists are ready here. The
  // chmod calls open the tree to the other uid used by as(); a temporary directory is commonly
  // closed to other users.
  GitMachine() {
    env = support::isolatedEnvironment(root.path(), tools.dir());
    ::chmod(root.path().c_str(), 0755);
    ::chmod((tools.dir() + "/.rec").c_str(), 0777);
    // One package list, even an empty file, is enough for the step to skip apt-get update. Tests
    // about the update remove the directory first.
    support::writeFile(lists + "/local_dists_stable_main_binary-amd64_Packages", "");
  }

  // Runs `body` as root, or in a child as an ordinary user; true when it
  // returned true.
  bool as(bool asRoot, const std::function<bool()>& body) {
    // Gains no rights: the body runs in this process with the user the tests were started as.
    if (asRoot) return body();
    // Only the exit status comes back from the child, 0 for true. Variables the body sets there
    // are lost to the caller, so the body has to do its comparing itself.
    return support::asUser(kOrdinaryUser, [&] { return body() ? 0 : 1; }) == 0;
  }

  // Declared first because tools and lists take their paths from it; it is also destroyed last.
  support::TempDir root;
  platform::Environment env;
  support::FakeTools tools{root / "tools"};
  std::string lists = root / "lists";
};

TEST(InstallGit, AnOrdinaryUserRunsTheFirstPackageManagerOnPathThroughSudo) {
  struct Case {
    const char* name;
    // Mostly listed in another order than the expected preference, so the order of adding cannot
    // decide the outcome.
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
    GitMachine m;
    // This sudo records its arguments and does not run them, which is why the managers' own
    // records must stay empty below.
    m.tools.addRecorder("sudo");
    for (const char* pm : c.managers) m.tools.addRecorder(pm);

    support::CapturedStdout capture(m.root / "stdout");
    // An Error converts to true on failure, so the negation turns success into true.
    bool ok = m.as(false, [&] { return !installer::installGitWith(m.env, m.lists); });
    std::string out = capture.finish();
    EXPECT_TRUE(ok);
    EXPECT_EQ(m.tools.calls("sudo"), Calls{c.sudoArgs});
    for (const char* pm : c.managers)
      EXPECT_TRUE(m.tools.calls(pm).empty()) << pm << " run directly";
    EXPECT_EQ(out, "") << "the package manager's own output only";
  }
}

TEST(InstallGit, AnnouncesItselfWithAStepLine) {
  GitMachine m;
  // pacman needs no package lists. InstallGit takes no list directory, so with apt-get the result
  // could depend on the lists of the machine running the test.
  m.tools.addRecorder("pacman");
  m.tools.addRecorder("sudo");
  support::CapturedStdout capture(m.root / "stdout");
  platform::Error e = installer::InstallGit(mirror::Mirrors{.UseCN = true}, {.env = m.env});
  EXPECT_FALSE(e) << e.message();
  EXPECT_EQ(capture.finish(), "[STEP] 安装 Git ...\n");
}

TEST(InstallGit, RootRunsThePackageManagerItselfWithoutSudo) {
  // A container run as root seldom has sudo at all.
  struct Case {
    const char* name;
    const char* manager;
    Args args;
  } cases[] = {
      {"apt-get", "apt-get", {"install", "-y", "git"}},
      {"yum", "yum", {"install", "-y", "git"}},
      {"dnf", "dnf", {"install", "-y", "git"}},
      {"pacman", "pacman", {"-S", "--noconfirm", "git"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GitMachine m;
    // No sudo is added, so a step that asked for it would fail here.
    m.tools.addRecorder(c.manager);
    support::CapturedStdout capture(m.root / "stdout");
    platform::Error e = installer::installGitWith(m.env, m.lists);
    capture.finish();
    EXPECT_FALSE(e) << e.message();
    // The manager records just its own arguments; in sudo's record above the manager's name comes
    // first.
    EXPECT_EQ(m.tools.calls(c.manager), Calls{c.args});
  }
}

TEST(InstallGit, AptGetUpdatesItsListsFirstWhenThereAreNone) {
  struct Case {
    const char* name;
    // A trailing "/" makes the entry a directory. A package list counts when it lies directly in
    // the list directory, packed or not, but not when it lies in partial/.
    std::vector<std::string> lists;  // entries of the list directory
    bool update;
  } cases[] = {
      {"empty, as in a fresh container", {}, true},
      {"only what apt keeps beside its lists", {"lock", "partial/", "auxfiles/"}, true},
      {"release files without package lists",
       {"deb.example_debian_dists_stable_InRelease", "deb.example_debian_dists_stable_Release"},
       true},
      {"a package list", {"deb.example_debian_dists_stable_main_binary-amd64_Packages"}, false},
      {"a compressed package list",
       {"deb.example_debian_dists_stable_main_binary-amd64_Packages.lz4"},
       false},
      {"a package list in a partial download only",
       {"partial/x_dists_stable_main_binary-amd64_Packages"},
       true},
  };
  for (bool asRoot : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (asRoot ? " as root" : " as an ordinary user"));
      GitMachine m;
      // Takes away the list file written by the constructor, which would suppress the update.
      platform::removeTree(m.lists);
      ASSERT_FALSE(platform::makeDirs(m.lists));
      for (const std::string& entry : c.lists) {
        if (entry.ends_with("/")) {
          ASSERT_FALSE(platform::makeDirs(m.lists + "/" + entry));
        } else {
          support::writeFile(m.lists + "/" + entry, "");
        }
      }
      // The update runs with the console, and no input to wait on.
      m.tools.add("apt-get",
                  "echo \"apt-get $*\"\n"
                  "/usr/bin/readlink /proc/self/fd/0 > \"$HOME/stdin-$1\"\n");
      m.tools.addRecorder("sudo");
      ::chmod((m.root / "home").c_str(), 0777);
      if (asRoot) {
        // The recorder of sudo stands for a sudo that must not be called;
        // apt-get itself says what it was asked.
        m.tools.remove("sudo");
      } else {
        // sudo runs what it is given, as root would.
        m.tools.add("sudo", "exec \"$@\"\n");
      }
      support::CapturedStdout capture(m.root / "stdout");
      bool ok = m.as(asRoot, [&] { return !installer::installGitWith(m.env, m.lists); });
      std::string out = capture.finish();
      EXPECT_TRUE(ok);
      // Holds for both users: apt-get prints the line itself, and this sudo adds nothing of its
      // own.
      const std::string install = "apt-get install -y git\n";
      if (c.update) {
        EXPECT_EQ(out,
                  "[INFO] apt 软件包列表为空，先运行 apt-get update\n"
                  "apt-get update\n" +
                      install);
        // The fake apt-get stores the target of its standard input under its first argument, so
        // this is the update's. With /dev/null it cannot wait for a key.
        EXPECT_EQ(support::readFile(m.root / "home/stdin-update"), "/dev/null\n");
      } else {
        EXPECT_EQ(out, install);
      }
    }
  }
}

TEST(InstallGit, AFailedUpdateFailsTheStepBeforeTheInstall) {
  GitMachine m;
  platform::removeTree(m.lists);
  // HOME is root/home, so the log lands in root. Only update exits with 100 and an install would
  // exit with 0, so the error below can come from nowhere but the update.
  m.tools.add("apt-get",
              "echo \"$*\" >> \"$HOME/../apt-get.log\"\n[ \"$1\" = update ] && exit 100\nexit 0\n");
  support::CapturedStdout capture(m.root / "stdout");
  platform::Error e = installer::installGitWith(m.env, m.lists);
  capture.finish();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "exit status 100");
  // A second line would mean that the install was still tried.
  EXPECT_EQ(support::readFile(m.root / "apt-get.log"), "update\n");
}

TEST(InstallGit, ReportsFailuresWithTheirOwnTextsAndNeverTriesAnotherManager) {
  struct Case {
    const char* name;
    bool asRoot;
    std::vector<const char*> managers;
    bool haveSudo;
    int status;  // of sudo, or of the managers when run as root
    std::string error;
    size_t sudoCalls;
  } cases[] = {
      {"no package manager", false, {}, true, 0, "未找到包管理器，请手动安装 git", 0},
      {"no package manager, as root", true, {}, true, 0, "未找到包管理器，请手动安装 git", 0},
      {"sudo failing", false, {"apt-get", "yum"}, true, 100, "exit status 100", 1},
      {"sudo missing",
       false,
       {"dnf"},
       false,
       0,
       "exec: \"sudo\": executable file not found in $PATH",
       0},
      {"the manager failing, as root", true, {"apt-get", "yum"}, true, 100, "exit status 100", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GitMachine m;
    // The failing status goes to the one program the step should start: sudo for an ordinary user,
    // the manager for root. The others would exit with 0, so a wrong choice shows as a missing
    // error.
    if (c.haveSudo) m.tools.addRecorder("sudo", "", c.asRoot ? 0 : c.status);
    for (const char* pm : c.managers) m.tools.addRecorder(pm, "", c.asRoot ? c.status : 0);

    support::CapturedStdout capture(m.root / "stdout");
    // The message is compared inside the body because an Error cannot be handed back from the
    // child.
    bool ok = m.as(c.asRoot, [&] {
      platform::Error e = installer::installGitWith(m.env, m.lists);
      return e && e.message() == c.error;
    });
    capture.finish();
    EXPECT_TRUE(ok) << "expected: " << c.error;
    // A second call would mean that another manager was tried after the first had failed.
    EXPECT_EQ(m.tools.calls("sudo").size(), c.sudoCalls);
    for (size_t i = 0; i < c.managers.size(); ++i) {
      // As root only the first one runs, and only once.
      EXPECT_EQ(m.tools.calls(c.managers[i]).size(), c.asRoot && i == 0 ? 1u : 0u) << c.managers[i];
    }
  }
}

}  // namespace
