// End-to-end runs on the machines users really have: a container run as root
// without sudo or package lists, an ordinary user with sudo, an old C
// library, a Node.js that cannot run, a home without start-up files.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/archives.h"
#include "support/harness.h"
#include "support/machine.h"
#include "support/target.h"

namespace {

using support::entries;
using support::Machine;
using support::RunResult;
using Calls = std::vector<std::vector<std::string>>;

// The output from the git question on, for a run that installs git and then
// declines Node.js.
std::string fromGitQuestion(const std::string& out) {
  // When the question never appears, the whole output comes back, so the comparison in the caller
  // fails and shows everything the run printed.
  size_t at = out.find("Git 未安装");
  return at == std::string::npos ? out : out.substr(at);
}

// A copy of the installer with a bundle beside it whose bin/node is `node`
// (a /bin/sh script body).
std::string bundledInstaller(Machine& m, const std::string& node) {
  // The archive has to go into app/assets beside this copy and carry the target's archive name.
  // The bundled npm only echoes and exits 0, so a run that gets as far as npm can go on to the
  // end.
  const std::string installer = support::copyInstaller(m.root / "app");
  support::makeNodeArchive(m.root / "app/assets/" + support::installerTarget().nodeArchive,
                           m.root / "src",
                           {.top = support::installerTarget().nodeTop,
                            .node = "#!/bin/sh\n" + node,
                            .npm = "#!/bin/sh\necho bundled npm\n"});
  return installer;
}

TEST(Containers, RootWithoutSudoInstallsGitWithThePackageManagerItself) {
  struct Case {
    const char* name;
    std::vector<std::string> lists;  // what /var/lib/apt/lists holds
    Calls aptGet;
    // Empty when no extra line is expected; otherwise it carries its own newline, because it is
    // spliced straight into the expected text.
    std::string lines;  // between the Step line and "Git 安装完成"
  } cases[] = {
      {"package lists present",
       {"local_dists_stable_main_binary-amd64_Packages.lz4"},
       {{"install", "-y", "git"}},
       ""},
      {"no package lists, as in a fresh container",
       {},
       {{"update"}, {"install", "-y", "git"}},
       "[INFO] apt 软件包列表为空，先运行 apt-get update\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.remove("git");
    m.remove("node");
    // With no sudo on the machine, the calls must show up under apt-get itself.
    m.remove("sudo");
    m.aptLists = c.lists;
    // The first answer accepts git, the second declines Node.js. Declining ends the run with
    // status 1, so that status does not mean the git step failed.
    RunResult r = m.run("y\nn\n");
    EXPECT_EQ(r.status, 1);
    // The answers come from piped input and are not echoed, so the text after each question
    // continues on the same line.
    EXPECT_EQ(fromGitQuestion(r.out), "Git 未安装，是否自动安装？ (Y/n) [STEP] 安装 Git ...\n" +
                                          c.lines +
                                          "[INFO] Git 安装完成\n\n"
                                          "Node.js v22+ 未安装，是否自动安装？ (Y/n) "
                                          "[ERROR] Node.js 是必需的，退出安装\n")
        << r.out;
    // The comparison is exact, order included: an update before the install when the lists are
    // empty, and no update when they are present.
    EXPECT_EQ(m.tools.calls("apt-get"), c.aptGet);
  }
}

TEST(Containers, AFailedListUpdateFailsTheGitStep) {
  Machine m;
  m.remove("git");
  m.aptLists = std::vector<std::string>{};
  // This apt-get exits with 100, the status the error line must repeat. Only the update is
  // recorded below, so the install is not tried after it fails.
  m.tools.addRecorder("apt-get", "", 100);
  RunResult r = m.run("y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.out.ends_with("[INFO] apt 软件包列表为空，先运行 apt-get update\n"
                      "[ERROR] 安装 Git 失败: exit status 100\n"))
      << r.out;
  EXPECT_EQ(m.tools.calls("apt-get"), (Calls{{"update"}}));
}

TEST(OrdinaryUsers, InstallGitThroughSudo) {
  Machine m;
  m.remove("git");
  m.remove("node");
  m.aptLists = std::vector<std::string>{};
  // The user owns the made-up machine, as a user owns a home.
  RunResult own =
      support::run("/bin/chown", {.args = {"-R", "65534:65534", m.root.path()}, .env = {}});
  // A fatal assertion, since a run as uid 65534 in a tree it does not own would fail for reasons
  // that have nothing to do with sudo.
  ASSERT_EQ(own.status, 0) << own.err;
  ASSERT_EQ(::chmod(m.root.path().c_str(), 0755), 0);
  RunResult r =
      support::run(support::installerPath(),
                   {.env = m.env, .input = "y\nn\n", .aptLists = m.aptLists, .uid = 65534});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("[INFO] Git 安装完成\n"), std::string::npos) << r.out;
  // The sudo here records its arguments without running them, so an entry under apt-get could only
  // come from a direct call.
  EXPECT_EQ(m.tools.calls("sudo"),
            (Calls{{"apt-get", "update"}, {"apt-get", "install", "-y", "git"}}));
  EXPECT_TRUE(m.tools.calls("apt-get").empty());
}

TEST(OldSystems, AnOldCLibraryStopsTheNodeStepBeforeAnythingIsDownloaded) {
  struct Case {
    const char* name;
    const char* tool;
    // The musl case writes to stderr and exits 1, so the C library must be recognised from that
    // text in spite of the failing status.
    std::string script;
    std::string error;
  } cases[] = {
      {"glibc 2.17, as getconf says", "getconf", "echo 'glibc 2.17'\n",
       "此系统的 C 库为 glibc 2.17，Node.js v22 官方构建需要 glibc 2.28 或更高版本"},
      {"musl, as ldd says", "ldd", "echo 'musl libc (x86_64)' >&2\nexit 1\n",
       "此系统的 C 库为 musl，Node.js v22 官方构建需要 glibc 2.28 或更高版本"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.remove("node");
    m.tools.add(c.tool, c.script);
    RunResult r = m.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        r.out.ends_with("[STEP] 安装 Node.js v22.13.1 ...\n"
                        "[ERROR] 安装 Node.js 失败: " +
                        c.error + "\n"))
        << r.out;
    // An empty TMPDIR and no ~/.local show that the run stopped before it left a download or an
    // unpacked tree behind.
    EXPECT_TRUE(entries(m.env.at("TMPDIR")).empty());
    EXPECT_FALSE(support::exists(m.home() + "/.local"));
  }
}

TEST(OldSystems, AnUnpackedNodeThatCannotRunIsNeitherReportedInstalledNorPutOnPath) {
  Machine m;
  m.remove("node");
  // The shell expands $0 to the path of the unpacked node, so the expected error can name it. The
  // backslash keeps the backtick from starting a command substitution inside the double quotes.
  const std::string program = bundledInstaller(
      m,
      "echo \"$0: /lib64/libc.so.6: version \\`GLIBC_2.28' not found (required by $0)\" >&2\n"
      "exit 1\n");
  // A start-up file must exist here, or an unchanged one would prove nothing about PATH being left
  // alone.
  support::writeFile(m.home() + "/.bashrc", "# mine\n");
  const std::string node = m.home() + "/.local/nodejs/bin/node";
  RunResult r = support::run(program, {.env = m.env});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with("[ERROR] 安装 Node.js 失败: 解压后的 Node.js 无法运行: " + node +
                              ": /lib64/libc.so.6: version `GLIBC_2.28' not found (required by " +
                              node + ")\n"))
      << r.out;
  EXPECT_EQ(r.out.find("Node.js 安装完成"), std::string::npos) << r.out;
  EXPECT_EQ(support::readFile(m.home() + "/.bashrc"), "# mine\n");
  // The run ends at the failed Node.js step, before the npm on PATH is called.
  EXPECT_TRUE(m.tools.calls("npm").empty());
}

TEST(StartupFiles, WithoutOneTheRunSaysWhichLineToAddByHand) {
  Machine m;
  m.remove("node");
  const std::string program = bundledInstaller(m, "echo v22.13.1\n");
  RunResult r = support::run(program, {.env = m.env});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string line = "export PATH=\"" + m.home() + "/.local/nodejs/bin:$PATH\"";
  // The leading newline makes the warning start its own line, and the tail fixes its place
  // directly before the report that Node.js is installed.
  EXPECT_NE(r.out.find("\n[WARN] 主目录中没有 .bashrc、.zshrc 或 .profile，未修改 shell "
                       "启动文件，新开的终端找不到 node 和 corvale；请手动把这一行加入 shell "
                       "启动文件: " +
                       line + "\n[INFO] Node.js 已安装到 "),
            std::string::npos)
      << r.out;
  // The run must not create a start-up file of its own in place of the missing one.
  EXPECT_FALSE(support::exists(m.home() + "/.bashrc"));
  EXPECT_FALSE(support::exists(m.home() + "/.profile"));
}

}  // namespace
