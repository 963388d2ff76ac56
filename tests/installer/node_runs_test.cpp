// The Node.js step on machines where the official build cannot run, and
// where the start-up line cannot be saved: what is refused, what is left
// untouched, and what the user is told.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "installer/node.h"
#include "platform/env.h"
#include "platform/files.h"
#include "support/archives.h"
#include "support/harness.h"
#include "support/scoped_env.h"
#include "support/servers.h"

namespace {

using support::ArchiveServer;
using support::exists;
using support::readFile;
using support::writeFile;

// The step runs the unpacked node with --version and compares the answer, so a fixture that is
// meant to work has to print exactly the version being installed.
const std::string kNodeWorks = "echo v22.13.1\n";

// A Node.js-shaped archive whose bin/node is the given script body (or the
// given bytes, when not a script).
std::string makeArchive(const std::string& workDir, const std::string& node, bool script = true) {
  // With script false the bytes go in without a "#!" line, so the kernel, not a shell, has to
  // judge them.
  return support::makeNodeArchive(workDir + "/" + support::buildTarget().nodeArchive,
                                  workDir + "/stage",
                                  {.node = script ? "#!/bin/sh\n" + node : node});
}

class NodeOnThisMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the fake tools: no real getconf or ldd may answer for them.
    ctx.env = support::isolatedEnvironment(root.path(), tools.dir());
    // PATH holds nothing but the tools directory, yet unpacking needs the real tar and xz, so
    // these two are linked in.
    for (const std::string real : {"/bin/tar", "/usr/bin/xz"}) {
      // For "/usr/bin/xz" the last slash is at 8, which leaves "xz".
      std::string name = real.substr(real.rfind('/') + 1);
      ASSERT_EQ(::symlink(real.c_str(), (tools.dir() + "/" + name).c_str()), 0);
    }
  }

  std::string binDir() const { return home + "/.local/nodejs/bin"; }
  // The step, then what the wizard does with the directory it returns.
  platform::Error install(const mirror::Mirrors& m, const std::string& digest,
                          const std::string& bundled, std::string& out) {
    support::CapturedStdout capture(root / "stdout");
    installer::NodePathEntry bin = installer::installNodeWith(
        m, ctx, installer::kNodeVersion, digest, support::openBundled(bundled));
    out = capture.finish();
    // An error leaves PATH as it was, which the tests rely on when they compare path() afterwards.
    if (!bin) return bin.error();
    // An empty dir is a success whose directory is not to go on PATH.
    if (!bin->dir.empty()) ctx.putFirstOnPath(bin->dir);
    return {};
  }
  std::string path() const { return ctx.var("PATH").value_or(""); }
  void setPath(const std::string& value) { platform::setEnvValue(ctx.env, "PATH", value); }

  // Declared before tools and home, which are built from its path.
  support::TempDir root;
  installer::RunContext ctx;
  support::FakeTools tools{root / "tools"};
  std::string home = root / "home";
};

TEST_F(NodeOnThisMachine, AnOldOrForeignCLibraryStopsTheStepBeforeTheDownload) {
  ArchiveServer server(readFile(makeArchive(root / "fixture", kNodeWorks)));
  struct Case {
    const char* name;
    // The musl row shows the order of asking: getconf fails, and then the text of ldd counts
    // although ldd exits with 1 and writes to standard error.
    std::string getconf;  // "" = not on PATH
    std::string ldd;
    // 2.28 itself passes, so the limit is inclusive. With neither tool there is no answer, and the
    // step goes on instead of refusing.
    std::string error;  // "" = the step goes on and succeeds
  } cases[] = {
      {"glibc 2.17 as getconf says", "echo 'glibc 2.17'\n", "",
       "此系统的 C 库为 glibc 2.17，Node.js v22 官方构建需要 glibc 2.28 或更高版本"},
      {"musl as its ldd says", "echo 'unknown variable' >&2; exit 1\n",
       "echo 'musl libc (x86_64)' >&2; exit 1\n",
       "此系统的 C 库为 musl，Node.js v22 官方构建需要 glibc 2.28 或更高版本"},
      {"glibc 2.17 as ldd says", "", "echo 'ldd (GNU libc) 2.17'\n",
       "此系统的 C 库为 glibc 2.17，Node.js v22 官方构建需要 glibc 2.28 或更高版本"},
      {"glibc 2.28 is enough", "echo 'glibc 2.28'\n", "", ""},
      {"nothing to ask", "", "", ""},
  };
  // The server counts over all rows, so a row is judged by the difference: 1 for a success, 0 for
  // a refusal.
  int before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Tools of the previous row would otherwise answer for this one.
    tools.remove("getconf");
    tools.remove("ldd");
    if (!c.getconf.empty()) tools.add("getconf", c.getconf);
    if (!c.ldd.empty()) tools.add("ldd", c.ldd);
    // A row that succeeded has put binDir in front, so PATH starts afresh.
    setPath(tools.dir());
    std::string out;
    platform::Error e = install(server.mirrors(), server.digest(), "", out);
    if (c.error.empty()) {
      ASSERT_FALSE(e) << e.message();
      EXPECT_EQ(server.requests() - before, 1);
      EXPECT_EQ(path(), binDir() + ":" + tools.dir());
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(e.message(), c.error);
      EXPECT_EQ(server.requests(), before) << "nothing downloaded";
      EXPECT_EQ(out, "") << "not even the address";
      // Holds only while the refused rows come before the successful ones, as nothing removes
      // .local between rows.
      EXPECT_FALSE(exists(home + "/.local"));
      EXPECT_EQ(path(), tools.dir());
    }
    EXPECT_TRUE(support::entries(root / "tmp").empty());
    before = server.requests();
  }
}

TEST_F(NodeOnThisMachine, AnUnpackedNodeThatCannotRunGoesNeitherOnPathNorIntoTheStartupFile) {
  // The real text has a backquote and a quote around the name. The script prints them through
  // printf's octal escapes because its format stands in single quotes.
  const std::string complaint = "version `GLIBC_2.28' not found";
  struct Case {
    const char* name;
    // In the row of the other processor the literal is split after "\x7f": E is a hex digit and
    // would be read as part of the escape.
    std::string node;
    bool script;
    std::string error;  // after "解压后的 Node.js 无法运行: "; @ stands for bin/node's path
  } cases[] = {
      {"an old glibc",
       // \140 and \047 are the backquote and the quote of the loader's text.
       "printf '%s: /lib64/libc.so.6: version \\140GLIBC_2.28\\047 not found (required by %s)\\n' "
       "\"$0\" \"$0\" >&2\n"
       "printf '%s: /lib64/libc.so.6: version \\140GLIBC_2.25\\047 not found\\n' \"$0\" >&2\n"
       "exit 1\n",
       true, "@: /lib64/libc.so.6: " + complaint + " (required by @)"},
      {"another processor",
       "\x7f"
       "ELF for a machine this is not\n",
       false, "fork/exec @: Exec format error"},
      {"a node of another version", "echo v18.20.4\n", true,
       "node --version 输出 v18.20.4，而不是 v22.13.1"},
      {"a node that crashes", "kill -SEGV $$\n", true, "signal: segmentation fault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = makeArchive(root / c.name, c.node, c.script);
    writeFile(home + "/.bashrc", "# mine\n");
    // A node that cannot run is refused from either origin, so trying it does not depend on the
    // digest check of a download.
    for (bool bundled : {true, false}) {
      SCOPED_TRACE(bundled ? "from the bundle" : "downloaded");
      ArchiveServer server(readFile(archive));
      std::string out;
      platform::Error e = install(server.mirrors(), server.digest(), bundled ? archive : "", out);
      ASSERT_TRUE(e);
      std::string want = "解压后的 Node.js 无法运行: " + c.error;
      // Replaces one "@" per round, twice in the first row. It ends because the path put in holds
      // no "@" itself; a temporary directory with one in its name would keep it going for ever.
      for (size_t at; (at = want.find('@')) != std::string::npos;)
        want.replace(at, 1, binDir() + "/node");
      EXPECT_EQ(e.message(), want);
      EXPECT_EQ(path(), tools.dir());
      // Unchanged content shows that node is tried before the start-up file is written.
      EXPECT_EQ(readFile(home + "/.bashrc"), "# mine\n");
      EXPECT_EQ(out.find("Node.js 已安装到"), std::string::npos) << out;
      EXPECT_EQ(support::entries(root / "tmp"), std::vector<std::string>{})
          << "the downloaded archive is removed";
    }
  }
}

TEST_F(NodeOnThisMachine, AStartupLineThatCannotBeSavedIsShownToTheUserVerbatim) {
  const std::string archive = makeArchive(root / "fixture", kNodeWorks);
  const std::string line = "export PATH=\"" + binDir() + ":$PATH\"";
  // Common ending of both warnings. It carries the whole line, so the user can copy it from the
  // terminal.
  const std::string byHand =
      "，未修改 shell 启动文件，新开的终端找不到 node 和 corvale；请手动把这一行加入 shell "
      "启动文件: " +
      line + "\n";
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas cannot capture; home is passed in.
    void (*setup)(const std::string& home);
    std::string warning;  // the whole [WARN] line, "" for none
  } cases[] = {
      {"no start-up file at all", [](const std::string&) {},
       "[WARN] 主目录中没有 .bashrc、.zshrc 或 .profile" + byHand},
      {"a .bashrc that is a FIFO",
       [](const std::string& h) {
         // Opening a FIFO for reading blocks until a writer comes, so the step has to look at the
         // type of the file first. The usable .zshrc beside it does not take over: the warning
         // still comes.
         ASSERT_EQ(::mkfifo((h + "/.bashrc").c_str(), 0644), 0);
         writeFile(h + "/.zshrc", "");
       },
       "[WARN] " + home + "/.bashrc 不是普通文件" + byHand},
      {"a .zshrc takes it", [](const std::string& h) { writeFile(h + "/.zshrc", ""); }, ""},
      {"the line is there already",
       [](const std::string& h) {
         writeFile(h + "/.profile", "export PATH=\"" + h + "/.local/nodejs/bin:$PATH\"\n");
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the installation and the start-up files of the previous row, which would decide this
    // one.
    platform::removeTree(home);
    ASSERT_FALSE(platform::makeDirs(home));
    c.setup(home);
    setPath(tools.dir());
    std::string out;
    // The mirrors and the digest can stay empty because the archive comes from the bundle.
    platform::Error e = install({}, "", archive, out);
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(path(), binDir() + ":" + tools.dir());
    if (c.warning.empty()) {
      EXPECT_EQ(out.find("[WARN]"), std::string::npos) << out;
    } else {
      // The line feed in front proves that the warning starts a line of its own; its own last
      // character proves that nothing follows the export line.
      EXPECT_NE(out.find("\n" + c.warning), std::string::npos) << out;
    }
  }
}

}  // namespace
