// End-to-end runs where npm's global directory is not where the shell looks,
// or not the user's to write: a Node.js that root installed, a prefix of the
// user's own choosing, an npm that cannot say. Run as an ordinary user where
// that is the point, and as root where root's view is the one checked.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "addresses.h"
#include "support/archives.h"
#include "support/harness.h"
#include "support/machine.h"
#include "support/target.h"

namespace {

using support::Machine;
using support::RunResult;
using support::shellQuote;

constexpr uid_t kUser = 65534;

const std::string kOpenShell = "[INFO] 新打开的终端中可直接使用 corvale；在当前终端中请先运行: ";
const std::string kNotFound =
    "[WARN] 未在 PATH 中找到 corvale 命令，请用 npm prefix -g 查看 npm 的全局安装目录，并把其中的 "
    "bin 加入 PATH\n";

// A machine whose npm behaves like the real one as far as the installer can
// tell: `npm prefix -g` prints what `answer` holds (with `status`), and an
// install puts a recording `corvale` into the bin directory of
// npm_config_prefix, or of the answered prefix, failing as npm does when it
// may not write there.
struct NpmMachine {
  Machine m;
  std::string log = m.root / "npm.log";             // one line per npm call
  std::string installEnv = m.root / "npm.env";      // the install's environment
  std::string corvaleLog = m.root / "corvale.log";  // one line per corvale call
  std::string answer = m.root / "prefix.answer";
  std::string status = m.root / "prefix.status";
  std::string realPrefix = m.root / "prefix.real";  // where an install goes by default
  std::string noCommand = m.root / "no-command";    // when present, installs put no corvale

  NpmMachine() {
    m.remove("npm");
    m.remove("corvale");
    support::writeFile(m.home() + "/.bashrc", "# mine\n");
    support::writeFile(answer, "");
    support::writeFile(status, "0");
    support::writeFile(m.root / "corvale-src",
                       "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + shellQuote(corvaleLog) + "\n",
                       0755);
  }

  // The script, for PATH or for a Node.js archive.
  std::string script() const {
    return "#!/bin/sh\n"
           "printf '%s\\n' \"$*\" >> " +
           shellQuote(log) + "\n" + "if [ \"$1\" = prefix ]; then /bin/cat " + shellQuote(answer) +
           "; exit $(/bin/cat " + shellQuote(status) + "); fi\n" + "/usr/bin/env > " +
           shellQuote(installEnv) + "\n" + "p=${npm_config_prefix:-$(/bin/cat " +
           shellQuote(realPrefix) + ")}\n" + "[ -e " + shellQuote(noCommand) + " ] && exit 0\n" +
           "/bin/mkdir -p \"$p/lib/node_modules/corvale\" \"$p/bin\" 2>/dev/null &&\n"
           "  /bin/cp " +
           shellQuote(m.root / "corvale-src") +
           " \"$p/bin/corvale\" 2>/dev/null ||\n"
           "  { echo \"npm error code EACCES\" >&2; exit 243; }\n";
  }

  // npm's global prefix is `prefix`; `npm prefix -g` prints `text` and
  // exits with `exitStatus`.
  void answerPrefix(const std::string& prefix, const std::string& text, int exitStatus = 0) {
    support::writeFile(realPrefix, prefix);
    support::writeFile(answer, text);
    support::writeFile(status, std::to_string(exitStatus));
  }

  // Gives the whole made-up machine to the ordinary user, as a user owns a
  // home; what root owns is made after.
  void giveToUser() {
    RunResult own =
        support::run("/bin/chown", {.args = {"-R", "65534:65534", m.root.path()}, .env = {}});
    ASSERT_EQ(own.status, 0) << own.err;
    ASSERT_EQ(::chmod(m.root.path().c_str(), 0755), 0);
  }

  RunResult run(bool asUser, const std::string& program = support::installerPath()) {
    support::RunOptions opts{.env = m.env, .aptLists = m.aptLists};
    if (asUser) opts.uid = kUser;
    return support::run(program, opts);
  }

  std::vector<std::string> npmCalls() const { return lines(support::readFile(log)); }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t pos = 0; pos < text.size();) {
      size_t nl = text.find('\n', pos);
      out.push_back(text.substr(pos, nl - pos));
      pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
  }
};

const std::string kInstall =
    "install -g @anthropic/corvale@latest --registry " + std::string(addresses::kNpmRegistryCN);
const std::string kSetup = "setup --provider anthropic --model claude-sonnet-4-20250514";

TEST(GlobalDirectory, EachPrefixEndsWithACorvaleTheRunAndLaterShellsFind) {
  if (::geteuid() != 0) GTEST_SKIP() << "makes root's directories and runs as another user";
  struct Case {
    const char* name;
    bool asUser;
    bool rootsPrefix;  // npm answers a directory root owns, else one in the home
    std::vector<std::string> npmCalls;
    bool userPrefix;     // npm is told to use ~/.local
    std::string binDir;  // relative to the home, or "$prefix" for the root's prefix
  } cases[] = {
      {"root's global directory, an ordinary user: the user's own prefix",
       true,
       true,
       {"prefix -g", kInstall},
       true,
       ".local/bin"},
      {"root's global directory, root: npm's own, its bin put on PATH",
       false,
       true,
       {kInstall, "prefix -g"},
       false,
       "$prefix"},
      {"a prefix of the user's own (.npmrc): used as it is, its bin put on PATH",
       true,
       false,
       {"prefix -g", kInstall},
       false,
       ".npm-global/bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NpmMachine n;
    n.m.tools.add("npm", n.script().substr(std::string("#!/bin/sh\n").size()));
    const std::string home = n.m.home();
    const std::string rootPrefix = n.m.root / "usr-local";
    const std::string prefix = c.rootsPrefix ? rootPrefix : home + "/.npm-global";
    n.answerPrefix(prefix, prefix + "\n");
    if (c.asUser) n.giveToUser();
    ASSERT_EQ(::mkdir(rootPrefix.c_str(), 0755), 0);

    RunResult r = n.run(c.asUser);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(n.npmCalls(), c.npmCalls);
    const std::string notice =
        "[INFO] npm 全局目录 " + rootPrefix + " 需要管理员权限，改为安装到 " + home + "/.local\n";
    EXPECT_EQ(r.out.find(notice) != std::string::npos, c.userPrefix) << r.out;
    if (c.userPrefix) {
      EXPECT_NE(r.out.find("[INFO] 使用国内 npm 镜像: " + std::string(addresses::kNpmRegistryCN) +
                           "\n" + notice + "[INFO] Corvale 安装成功\n\n[STEP] 配置 Corvale\n"),
                std::string::npos)
          << r.out;
    }
    // The shell of the fake npm lists its environment in an order of its
    // own, so only what npm sees is checked here.
    std::vector<std::string> prefixes;
    for (const std::string& e : NpmMachine::lines(support::readFile(n.installEnv))) {
      if (e.starts_with("npm_config_prefix=")) prefixes.push_back(e);
    }
    EXPECT_EQ(prefixes, c.userPrefix
                            ? std::vector<std::string>{"npm_config_prefix=" + home + "/.local"}
                            : std::vector<std::string>{});

    const std::string bin = c.binDir == "$prefix" ? rootPrefix + "/bin" : home + "/" + c.binDir;
    EXPECT_TRUE(support::exists(bin + "/corvale"));
    if (c.asUser) {
      EXPECT_TRUE(support::entries(rootPrefix).empty()) << "root's directory as it was";
    }
    EXPECT_EQ(support::readFile(n.corvaleLog), kSetup + "\n") << "the setup command ran";
    const std::string line = "export PATH=\"" + bin + ":$PATH\"";
    EXPECT_EQ(support::readFile(home + "/.bashrc"), "# mine\n\n" + line + "\n");
    EXPECT_TRUE(r.out.ends_with("\n" + kOpenShell + line + "\n")) << r.out;
  }
}

TEST(GlobalDirectory, WithoutAnAnswerFromNpmTheInstallGoesOnAsBefore) {
  if (::geteuid() != 0) GTEST_SKIP() << "makes root's directories and runs as another user";
  struct Case {
    const char* name;
    std::string answer;
    int status;
  } cases[] = {
      {"npm fails", "/usr-local\n", 1},
      {"npm says more than a path", "npm warn old config\n/usr-local\n", 0},
      {"a relative path", "usr-local\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NpmMachine n;
    n.m.tools.add("npm", n.script().substr(std::string("#!/bin/sh\n").size()));
    const std::string rootPrefix = n.m.root / "usr-local";
    n.answerPrefix(rootPrefix, c.answer, c.status);
    n.giveToUser();
    ASSERT_EQ(::mkdir(rootPrefix.c_str(), 0755), 0);
    RunResult r = n.run(true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("需要管理员权限"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("[ERROR] 安装 Corvale 失败: npm install 失败: exit status 243\n"))
        << r.out;
  }
}

// The text after the completion box, where the run's last word goes.
std::string afterCompletion(const std::string& out) {
  const std::string box = "访问 GitHub 获取最新版本和技术支持";
  size_t at = out.find(box);
  if (at == std::string::npos) return "(no completion screen)";
  at = out.find("╯\n", at);  // the box's bottom border
  return at == std::string::npos ? "(no box)" : out.substr(at + std::string("╯\n").size());
}

// An npm that hangs costs its time limit once, not once before the install
// and again when the command is not found after it.
TEST(GlobalDirectory, NpmIsAskedForItAtMostOnceInARun) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as another user";
  struct Case {
    const char* name;
    std::string answer;  // what `npm prefix -g` prints; $H stands for the home
    int status;
  } cases[] = {
      {"a prefix of the user's own", "$H/.npm-global\n", 0},
      {"npm fails", "$H/.npm-global\n", 1},
      {"an answer with a control character", "$H/.npm\xc2\x9bglobal\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NpmMachine n;
    n.m.tools.add("npm", n.script().substr(std::string("#!/bin/sh\n").size()));
    const std::string home = n.m.home();
    std::string answer = c.answer;
    answer.replace(answer.find("$H"), 2, home);
    n.answerPrefix(home + "/.npm-global", answer, c.status);
    // npm installs, but no corvale appears where PATH or npm's answer leads.
    support::writeFile(n.noCommand, "");
    n.giveToUser();
    RunResult r = n.run(true);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(n.npmCalls(), (std::vector<std::string>{"prefix -g", kInstall}));
    EXPECT_EQ(afterCompletion(r.out), "\n" + kNotFound) << r.out;
  }
}

TEST(ClosingLine, TellsTheOpenShellWhatThisRunPutOnPathOrWhatIsMissing) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as another user";
  const std::string& archive = support::installerTarget().nodeArchive;
  struct Case {
    const char* name;
    bool installNode;  // from the bundle, with the fake npm in it
    bool npmGlobal;    // npm's prefix is ~/.npm-global, else ~/.local/nodejs
    bool makesCommand;
    bool startupFile;
    std::vector<std::string> npmCalls;
    std::string after;  // after the completion box; $H stands for the home
  } cases[] = {
      {"Node.js installed, corvale beside it",
       true,
       false,
       true,
       true,
       {kInstall},
       "\n" + kOpenShell + "export PATH=\"$H/.local/nodejs/bin:$PATH\"\n"},
      {"no start-up file: its warning has said it all", true, false, true, false, {kInstall}, "\n"},
      {"Node.js installed, npm's own prefix: the last put first leads",
       true,
       true,
       true,
       true,
       {kInstall, "prefix -g"},
       "\n" + kOpenShell + "export PATH=\"$H/.npm-global/bin:$H/.local/nodejs/bin:$PATH\"\n"},
      {"no command anywhere", false, true, false, true, {"prefix -g", kInstall}, "\n" + kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NpmMachine n;
    const std::string home = n.m.home();
    const std::string prefix = c.npmGlobal ? home + "/.npm-global" : home + "/.local/nodejs";
    n.answerPrefix(prefix, prefix + "\n");
    if (!c.makesCommand) support::writeFile(n.noCommand, "");
    if (!c.startupFile) {
      ASSERT_EQ(::unlink((home + "/.bashrc").c_str()), 0);
    }
    std::string program = support::installerPath();
    if (c.installNode) {
      n.m.remove("node");
      program = support::copyInstaller(n.m.root / "app");
      support::makeNodeArchive(n.m.root / "app/assets/" + archive, n.m.root / "src",
                               {.top = support::installerTarget().nodeTop, .npm = n.script()});
    } else {
      n.m.tools.add("npm", n.script().substr(std::string("#!/bin/sh\n").size()));
    }
    n.giveToUser();

    RunResult r = n.run(true, program);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The npm this run unpacked is the user's: nothing to ask before it runs.
    EXPECT_EQ(n.npmCalls(), c.npmCalls);
    std::string after = c.after;
    for (size_t at; (at = after.find("$H")) != std::string::npos;) after.replace(at, 2, home);
    EXPECT_EQ(afterCompletion(r.out), after) << r.out;
  }
}

TEST(ClosingLine, FollowsTheLoginShellOfTheUser) {
  const std::string& archive = support::installerTarget().nodeArchive;
  struct Case {
    const char* name;
    std::string shell;
    std::string homeName;  // under the machine's root
    std::string own;       // the login shell's own file in the home, "" for none
    bool ownIsDirectory;
    std::string ownHolds;  // its content afterwards; $N stands for Node.js's bin
    std::string after;     // after the completion box; $N as above
  } cases[] = {
      {"zsh: a .zshrc is made", "/usr/bin/zsh", "home", ".zshrc", false,
       "case \":$PATH:\" in *\":$N:\"*) ;; *) export PATH=\"$N:$PATH\" ;; esac\n",
       "\n" + kOpenShell + "export PATH=\"$N:$PATH\"\n"},
      {"fish: its drop-in file", "/usr/bin/fish", "home",
       ".config/fish/conf.d/tavrin-installer.fish", false,
       "contains -- '$N' $PATH; or set -gx PATH '$N' $PATH\n",
       "\n" + kOpenShell + "export PATH=\"$N:$PATH\"\n"},
      {"zsh whose .zshrc cannot be written", "/usr/bin/zsh", "home", ".zshrc", true, "",
       "\n[WARN] 未能为登录 shell /usr/bin/zsh 写入启动文件，新打开的终端可能找不到 corvale；"
       "请把这一行加入它的启动文件: export PATH=\"$N:$PATH\"\n"},
      {"a login shell of no known family", "/usr/bin/tcsh", "home", "", false, "",
       "\n[WARN] 未能为登录 shell /usr/bin/tcsh 写入启动文件，新打开的终端可能找不到 corvale；"
       "请把这一行加入它的启动文件: export PATH=\"$N:$PATH\"\n"},
      {"a home holding \"!\": the paste line in single quotes", "/usr/bin/zsh", "wow!home",
       ".zshrc", false, "case \":$PATH:\" in *\":$N:\"*) ;; *) export PATH=\"$N:$PATH\" ;; esac\n",
       "\n" + kOpenShell + "export PATH='$N':\"$PATH\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NpmMachine n;
    const std::string home = n.m.root / c.homeName;
    n.m.env["HOME"] = home;
    n.m.env["SHELL"] = c.shell;
    support::writeFile(home + "/.bashrc", "# mine\n");
    const std::string nodeBin = home + "/.local/nodejs/bin";
    n.answerPrefix(home + "/.local/nodejs", home + "/.local/nodejs\n");
    if (c.ownIsDirectory) {
      ASSERT_EQ(::mkdir((home + "/" + c.own).c_str(), 0755), 0);
    }
    n.m.remove("node");
    const std::string program = support::copyInstaller(n.m.root / "app");
    support::makeNodeArchive(n.m.root / "app/assets/" + archive, n.m.root / "src",
                             {.top = support::installerTarget().nodeTop, .npm = n.script()});

    RunResult r = n.run(false, program);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto withBin = [&](std::string text) {
      for (size_t at; (at = text.find("$N")) != std::string::npos;) text.replace(at, 2, nodeBin);
      return text;
    };
    EXPECT_EQ(afterCompletion(r.out), withBin(c.after)) << r.out;
    EXPECT_EQ(support::readFile(home + "/.bashrc"),
              "# mine\n\nexport PATH=\"" + nodeBin + ":$PATH\"\n");
    if (!c.own.empty() && !c.ownIsDirectory) {
      EXPECT_EQ(support::readFile(home + "/" + c.own), withBin(c.ownHolds));
    }
  }
}

TEST(ClosingLine, IsLeftOutWhenNothingWasPutOnPath) {
  Machine m;
  RunResult r = m.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(afterCompletion(r.out), "\n");
}

}  // namespace
