// The start-up lines: what they say, which files get them for each login
// shell, what the real shells make of them, and what is said when they
// cannot be written.

#include "installer/profile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/scope.h"
#include "support/child.h"
#include "support/harness.h"
#include "support/mounts.h"
#include "support/scoped_env.h"

namespace {

using support::exists;
using support::readFile;
using support::writeFile;

TEST(ShellProfileLine, IsTheExportLineAndStaysCorrectForAnyDirectory) {
  struct Case {
    const char* name;
    std::string binDir;
    std::string line;
  } cases[] = {
      {"ordinary path", "/home/u/.local/nodejs/bin",
       "export PATH=\"/home/u/.local/nodejs/bin:$PATH\""},
      {"blank inside", "/home/a b/bin", "export PATH=\"/home/a b/bin:$PATH\""},
      {"double quote", "/h/a\"b/bin", "export PATH=\"/h/a\\\"b/bin:$PATH\""},
      {"dollar", "/h/$HOME/bin", "export PATH=\"/h/\\$HOME/bin:$PATH\""},
      {"backquote", "/h/`id`/bin", "export PATH=\"/h/\\`id\\`/bin:$PATH\""},
      {"backslash", "/h/a\\b/bin", "export PATH=\"/h/a\\\\b/bin:$PATH\""},
      {"single quote stays", "/h/it's/bin", "export PATH=\"/h/it's/bin:$PATH\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = installer::shellProfileLine(c.binDir);
    EXPECT_EQ(line, c.line);
    // What a shell makes of it: exactly binDir in front of the old PATH.
    auto r =
        support::run("/bin/sh", {.args = {"-c", line + "\nprintf '%s' \"$PATH\""},
                                 .env = {{"PATH", "/usr/bin:/bin"}, {"HOME", "/nonexistent"}}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.binDir + ":/usr/bin:/bin");
  }
}

TEST(AddToShellProfile, AppendsToTheFirstExistingStartupFileOnly) {
  const std::string line = "export PATH=\"/opt/n/bin:$PATH\"";
  const std::string added = "\n" + line + "\n";
  using Files = std::map<std::string, std::string>;
  using Kind = installer::ProfileResult::Kind;
  struct Case {
    const char* name;
    Files before;
    Files after;  // every file that exists afterwards, with its content
    Kind kind;
    std::string file;  // the result's path in the home, "" for none
  } cases[] = {
      {"bashrc comes first",
       {{".bashrc", "a\n"}, {".zshrc", "z\n"}, {".profile", "p\n"}},
       {{".bashrc", "a\n" + added}, {".zshrc", "z\n"}, {".profile", "p\n"}},
       Kind::Added,
       ".bashrc"},
      {"zshrc when there is no bashrc",
       {{".zshrc", "z\n"}, {".profile", "p\n"}},
       {{".zshrc", "z\n" + added}, {".profile", "p\n"}},
       Kind::Added,
       ".zshrc"},
      {"profile last", {{".profile", ""}}, {{".profile", added}}, Kind::Added, ".profile"},
      {"already present, even in a comment",
       {{".bashrc", "# " + line + " (old)\n"}, {".zshrc", "z\n"}},
       {{".bashrc", "# " + line + " (old)\n"}, {".zshrc", "z\n"}},
       Kind::AlreadyThere,
       ".bashrc"},
      {"a last line without newline",
       {{".bashrc", "alias x=y"}},
       {{".bashrc", "alias x=y" + added}},
       Kind::Added,
       ".bashrc"},
      {"a line for another directory does not count",
       {{".bashrc", "export PATH=\"/opt/n/bin2:$PATH\"\n"}},
       {{".bashrc", "export PATH=\"/opt/n/bin2:$PATH\"\n" + added}},
       Kind::Added,
       ".bashrc"},
      {"none exists", {}, {}, Kind::NoFile, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir root;
    std::filesystem::create_directories(root / "home");
    const std::string home = root / "home";
    for (const auto& [name, content] : c.before) writeFile(home + "/" + name, content);
    support::CapturedStdout capture(root / "stdout");
    installer::ProfileResult r = installer::addToShellProfile(home, line);
    EXPECT_EQ(capture.finish(), "") << "never prints";
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.path, c.file.empty() ? "" : home + "/" + c.file);
    EXPECT_EQ(r.reason, "");
    for (const char* name : {".bashrc", ".zshrc", ".profile"}) {
      SCOPED_TRACE(name);
      auto it = c.after.find(name);
      if (it == c.after.end()) {
        EXPECT_FALSE(exists(home + "/" + name)) << "created";
      } else {
        EXPECT_EQ(readFile(home + "/" + name), it->second);
      }
    }
  }
}

TEST(AddToShellProfile, AFirstStartupFileThatIsNoRegularFileStopsEverything) {
  // Reading a FIFO waits for a writer forever; a link to /dev/zero never
  // ends. Either is the file the shell tries first, so no later one is used.
  const std::string line = "export PATH=\"/opt/n/bin:$PATH\"";
  struct Case {
    const char* name;
    std::function<void(const std::string& bashrc)> make;
  } cases[] = {
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"link to /dev/zero",
       [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }},
      {"link to a FIFO",
       [](const std::string& p) {
         ASSERT_EQ(::mkfifo((p + ".fifo").c_str(), 0644), 0);
         ASSERT_EQ(::symlink((p + ".fifo").c_str(), p.c_str()), 0);
       }},
      {"link to /dev/null",
       [](const std::string& p) { ASSERT_EQ(::symlink("/dev/null", p.c_str()), 0); }},
      {"directory", [](const std::string& p) { ASSERT_FALSE(platform::makeDirs(p)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir root;
    std::filesystem::create_directories(root / "home");
    const std::string home = root / "home";
    c.make(home + "/.bashrc");
    writeFile(home + "/.zshrc", "z\n");
    // A watchdog ends the child should it hang; the memory limit, should it
    // read without bounds.
    int st = support::inChild(
        [&] {
          installer::ProfileResult r = installer::addToShellProfile(home, line);
          if (r.kind != installer::ProfileResult::Kind::NotAFile) return 1;
          return r.path == home + "/.bashrc" ? 0 : 2;
        },
        {.memory = size_t{1} << 30});
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
        << "wait status " << st << " (exit 1: another kind, 2: another path)";
    EXPECT_EQ(readFile(home + "/.zshrc"), "z\n");
    EXPECT_FALSE(exists(home + "/.profile"));
  }
}

// The peak resident memory of this process in KiB, after resetting it.
long peakKiB() {
  std::string status = readFile("/proc/self/status");
  size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

TEST(AddToShellProfile, ReadsALargeStartupFileWithoutHoldingItInMemory) {
  // A sparse file costs no disk; reading it whole would cost its size.
  constexpr off_t kSize = off_t{256} << 20;
  const std::string line = "export PATH=\"/opt/n/bin:$PATH\"";
  struct Case {
    const char* name;
    off_t lineAt;  // where the line is, or -1
    bool appended;
  } cases[] = {
      {"the line across two chunks near the end", kSize - 65536 - 7, false},
      {"the line absent", -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir root;
    std::filesystem::create_directories(root / "home");
    const std::string bashrc = root / "home/.bashrc";
    {
      platform::Fd fd(::open(bashrc.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      ASSERT_TRUE(fd.valid());
      ASSERT_EQ(::ftruncate(fd.get(), kSize), 0);
      if (c.lineAt >= 0) {
        ASSERT_EQ(::pwrite(fd.get(), line.data(), line.size(), c.lineAt),
                  static_cast<ssize_t>(line.size()));
      }
    }
    {
      platform::Fd refs(::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC));
      ASSERT_EQ(::write(refs.get(), "5", 1), 1) << "cannot reset the peak";
    }
    const long before = peakKiB();
    installer::ProfileResult r = installer::addToShellProfile(root / "home", line);
    const long grown = peakKiB() - before;
    EXPECT_EQ(r.kind, c.appended ? installer::ProfileResult::Kind::Added
                                 : installer::ProfileResult::Kind::AlreadyThere);
    EXPECT_EQ(r.path, bashrc);
    EXPECT_LT(grown, 32 * 1024) << "KiB more at the peak";
    struct stat st;
    ASSERT_EQ(::stat(bashrc.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, c.appended ? kSize + static_cast<off_t>(line.size() + 2) : kSize);
  }
}

TEST(ProfileWarning, NamesWhyAndHoldsTheLineForEveryWayTheLineIsNotSaved) {
  using Kind = installer::ProfileResult::Kind;
  const std::string line = "export PATH=\"/h/.local/nodejs/bin:$PATH\"";
  const std::string tail =
      "，未修改 shell 启动文件，新开的终端找不到 node 和 corvale；请手动把这一行加入 shell "
      "启动文件: " +
      line;
  struct Case {
    installer::ProfileResult result;
    std::string want;
  } cases[] = {
      {{Kind::Added, "/h/.bashrc", ""}, ""},
      {{Kind::AlreadyThere, "/h/.bashrc", ""}, ""},
      {{Kind::NoFile, "", ""}, "主目录中没有 .bashrc、.zshrc 或 .profile" + tail},
      {{Kind::NotAFile, "/h/.bashrc", ""}, "/h/.bashrc 不是普通文件" + tail},
      {{Kind::WriteFailed, "/h/.bashrc", "write /h/.bashrc: No space left on device"},
       "写入失败: write /h/.bashrc: No space left on device" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(installer::profileWarning(c.result, line), c.want);
  }
}

TEST(AddToShellProfile, SaysWhyWhenTheFirstStartupFileCannotBeWritten) {
  support::TempDir root;
  const std::string home = root / "home";
  ASSERT_FALSE(platform::makeDirs(home));
  writeFile(home + "/.bashrc", "# mine\n");
  writeFile(home + "/.profile", "");
  int status = support::inPrivateMounts([&] {
    if (!support::remountReadOnly(home)) return 120;
    installer::ProfileResult r = installer::addToShellProfile(home, "export PATH=\"/x:$PATH\"");
    if (r.kind != installer::ProfileResult::Kind::WriteFailed) return 1;
    if (r.path != home + "/.bashrc") return 2;
    if (r.reason != "open " + home + "/.bashrc: Read-only file system") return 3;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readFile(home + "/.bashrc"), "# mine\n");
  EXPECT_EQ(readFile(home + "/.profile"), "") << "no later candidate is tried";
}

// Directories whose names a shell line must quote: each of " $ ` \ ' ! and
// a blank, and a pattern character that must match only itself.
const char* const kAwkwardNames[] = {"plain", "a\"b", "a$HOME", "a`id`", "a\\b",
                                     "it's",  "wow!", "a b",    "st*r"};

// The shells that run the guarded line, by their programs' paths.
class GuardedLine : public ::testing::TestWithParam<const char*> {};

TEST_P(GuardedLine, PutsTheDirectoryFirstOnceWhateverItsNameAndLeavesAPathThatHoldsIt) {
  const std::string shell = GetParam();
  if (!support::exists(shell)) GTEST_SKIP() << shell << " is not installed";
  support::TempDir root;
  for (const char* name : kAwkwardNames) {
    SCOPED_TRACE(name);
    const std::string dir = root / name;
    ASSERT_FALSE(platform::makeDirs(dir));
    const std::string file = root / "startup";
    writeFile(file, installer::guardedProfileLine(dir) + "\n");
    struct Case {
      const char* name;
      std::string before, after;
    } cases[] = {
        {"absent: put first", "/usr/bin:/bin", dir + ":/usr/bin:/bin"},
        {"present: left alone", "/usr/bin:" + dir + ":/bin", "/usr/bin:" + dir + ":/bin"},
        {"only a longer entry", "/usr/bin:" + dir + "2:/bin", dir + ":/usr/bin:" + dir + "2:/bin"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Read twice, as by a login shell that reads two start-up files.
      auto r = support::run(
          shell,
          {.args = {"-c", ". \"$F\"; . \"$F\"; printf '%s' \"$PATH\""},
           .env = {{"PATH", c.before}, {"F", file}, {"HOME", root / "nohome"}, {"ENV", ""}}});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, c.after);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, GuardedLine,
                         ::testing::Values("/bin/sh", "/bin/dash", "/bin/bash", "/usr/bin/zsh",
                                           "/bin/mksh"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string name = p.param;
                           return name.substr(name.rfind('/') + 1);
                         });

TEST(FishLine, PutsTheDirectoryFirstOnceWhateverItsName) {
  const std::string fish = "/usr/bin/fish";
  if (!support::exists(fish)) GTEST_SKIP() << "fish is not installed";
  support::TempDir root;
  for (const char* name : kAwkwardNames) {
    SCOPED_TRACE(name);
    const std::string dir = root / name;
    ASSERT_FALSE(platform::makeDirs(dir));
    const std::string line = installer::fishProfileLine(dir);
    EXPECT_EQ(line.find("fish_add_path"), std::string::npos) << "fish 3.1 has none";
    const std::string file = root / "conf.d/tavrin-installer.fish";
    writeFile(file, line + "\n");
    struct Case {
      const char* name;
      std::string before, after;
    } cases[] = {
        {"absent: put first", "/usr/bin:/bin", dir + ":/usr/bin:/bin"},
        {"present: left alone", "/usr/bin:" + dir + ":/bin", "/usr/bin:" + dir + ":/bin"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto r = support::run(fish, {.args = {"-c", "source $F; source $F; string join : $PATH"},
                                   .env = {{"PATH", c.before},
                                           {"F", file},
                                           {"HOME", root / "nohome"},
                                           {"XDG_CONFIG_HOME", root / "noconfig"},
                                           {"XDG_DATA_HOME", root / "nodata"}}});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.after + "\n");
    }
  }
}

TEST(PasteProfileLine, IsSafeToPasteIntoBashAndZshWhateverTheDirectories) {
  struct Case {
    const char* name;
    std::string dirs;
    std::string line;
  } cases[] = {
      {"plain: the start-up line", "/h/b:/h/n", "export PATH=\"/h/b:/h/n:$PATH\""},
      {"quoted as the start-up line", "/h/$x \"q\"", "export PATH=\"/h/\\$x \\\"q\\\":$PATH\""},
      {"a \"!\": single quotes", "/h/wow!/bin", "export PATH='/h/wow!/bin':\"$PATH\""},
      {"a \"!\" and a quote", "/h/it's!/bin:/h/$x",
       "export PATH='/h/it'\\''s!/bin:/h/$x':\"$PATH\""},
  };
  support::TempDir root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = installer::pasteProfileLine(c.dirs);
    EXPECT_EQ(line, c.line);
    // Typed into interactive shells, where "!" in double quotes would be
    // history expansion.
    for (const char* shell : {"/bin/bash", "/usr/bin/zsh"}) {
      if (!support::exists(shell)) continue;
      SCOPED_TRACE(shell);
      auto r = support::run(shell, {.args = {"-i"},
                                    .env = {{"PATH", "/usr/bin:/bin"},
                                            {"HOME", root / "nohome"},
                                            {"ZDOTDIR", root / "nohome"}},
                                    .input = line + "\nprintf '@@%s@@' \"$PATH\"\nexit\n"});
      EXPECT_NE(r.out.find("@@" + c.dirs + ":/usr/bin:/bin@@"), std::string::npos)
          << r.out << r.err;
    }
  }
}

// What a home holds: every entry under it by relative path, with a regular
// file's content, a link's target or the kind of anything else.
std::map<std::string, std::string> snapshot(const std::string& home) {
  std::map<std::string, std::string> out;
  namespace fs = std::filesystem;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(home)) {
    const std::string rel = e.path().lexically_relative(home).string();
    if (e.is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      out[rel] = "<dir>";
    } else if (e.is_regular_file()) {
      out[rel] = readFile(e.path().string());
    } else {
      out[rel] = "<other>";
    }
  }
  return out;
}

TEST(AddToShellFile, AddsItsLineOnceWholeMakingTheFileOnlyWhenAsked) {
  using Kind = installer::ProfileResult::Kind;
  const std::string dir = "/opt/n/bin";
  const std::string guarded = installer::guardedProfileLine(dir);
  const std::string fish = installer::fishProfileLine(dir);
  using Files = std::map<std::string, std::string>;
  using installer::LineSyntax;
  struct Case {
    const char* name;
    Files before;  // "<fifo>" makes a FIFO, "<dir>" a directory
    std::string file;
    bool create;
    LineSyntax syntax;
    Files after;
    Kind kind;
  } cases[] = {
      {"missing, made",
       {},
       ".zshrc",
       true,
       LineSyntax::Posix,
       {{".zshrc", guarded + "\n"}},
       Kind::Added},
      {"missing, not made", {}, ".bash_profile", false, LineSyntax::Posix, {}, Kind::NoFile},
      {"missing with its directories, made",
       {},
       ".config/fish/conf.d/tavrin-installer.fish",
       true,
       LineSyntax::Fish,
       {{".config", "<dir>"},
        {".config/fish", "<dir>"},
        {".config/fish/conf.d", "<dir>"},
        {".config/fish/conf.d/tavrin-installer.fish", fish + "\n"}},
       Kind::Added},
      {"there, appended on a line of its own",
       {{".profile", "umask 022"}},
       ".profile",
       true,
       LineSyntax::Posix,
       {{".profile", "umask 022\n" + guarded + "\n"}},
       Kind::Added},
      {"holding the plain line already",
       {{".profile", installer::shellProfileLine(dir) + "\n"}},
       ".profile",
       true,
       LineSyntax::Posix,
       {{".profile", installer::shellProfileLine(dir) + "\n"}},
       Kind::AlreadyThere},
      {"holding the guarded line already",
       {{".zshrc", "# x\n" + guarded + "\n"}},
       ".zshrc",
       true,
       LineSyntax::Posix,
       {{".zshrc", "# x\n" + guarded + "\n"}},
       Kind::AlreadyThere},
      {"holding the fish line already",
       {{"f.fish", fish + "\n"}},
       "f.fish",
       true,
       LineSyntax::Fish,
       {{"f.fish", fish + "\n"}},
       Kind::AlreadyThere},
      {"a line for another directory does not count",
       {{".zshrc", installer::guardedProfileLine("/opt/n/bin2") + "\n"}},
       ".zshrc",
       true,
       LineSyntax::Posix,
       {{".zshrc", installer::guardedProfileLine("/opt/n/bin2") + "\n\n" + guarded + "\n"}},
       Kind::Added},
      {"a FIFO is neither read nor written",
       {{".zshrc", "<fifo>"}},
       ".zshrc",
       true,
       LineSyntax::Posix,
       {{".zshrc", "<other>"}},
       Kind::NotAFile},
      {"a directory",
       {{".zshrc", "<dir>"}},
       ".zshrc",
       true,
       LineSyntax::Posix,
       {{".zshrc", "<dir>"}},
       Kind::NotAFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir root;
    const std::string home = root / "home";
    ASSERT_FALSE(platform::makeDirs(home));
    for (const auto& [name, content] : c.before) {
      const std::string p = home + "/" + name;
      if (content == "<fifo>") {
        ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
      } else if (content == "<dir>") {
        ASSERT_FALSE(platform::makeDirs(p));
      } else {
        writeFile(p, content);
      }
    }
    const installer::ShellFile file{home + "/" + c.file, c.create, c.syntax};
    const mode_t mask = ::umask(022);
    installer::ProfileResult r;
    // A watchdog ends the child should it wait on the FIFO.
    int st = support::inChild([&] {
      r = installer::addToShellFile(file, dir);
      return 0;
    });
    ASSERT_EQ(st, 0);
    r = installer::addToShellFile(file, dir);
    ::umask(mask);
    EXPECT_EQ(snapshot(home), c.after) << "a second call adds nothing";
    const Kind again = c.kind == Kind::Added ? Kind::AlreadyThere : c.kind;
    EXPECT_EQ(r.kind, again);
    EXPECT_EQ(r.path, file.path);
    if (c.kind == Kind::Added && c.before.empty()) {
      EXPECT_EQ(support::modeOf(file.path), 0644) << "made with 0644 before the umask";
    }
  }
}

TEST(AddToShellFile, TakesNoPartOfTheLineWhenTheDiskIsFull) {
  using Kind = installer::ProfileResult::Kind;
  support::TempDir root;
  const std::string dir = root / "home";
  ASSERT_FALSE(platform::makeDirs(dir));
  int status = support::inPrivateMounts([&] {
    // A tmpfs of one page: the new file's line does not fit behind the
    // 4090 bytes already there.
    if (!support::mountTmpfs(dir, 4096)) return 120;
    writeFile(dir + "/filler", std::string(4090, 'x'));
    installer::ProfileResult r =
        installer::addToShellFile({dir + "/.zshrc", true, installer::LineSyntax::Posix},
                                  "/opt/" + std::string(64, 'n') + "/bin");
    if (r.kind != Kind::WriteFailed) return 1;
    if (r.reason != "write " + dir + "/.zshrc: No space left on device") return 2;
    return support::exists(dir + "/.zshrc") ? 3 : 0;
  });
  EXPECT_EQ(status, 0) << "1: another kind, 2: another reason, 3: a file is left";
}

// One login shell's user, a home of given files, and the start-up lines for
// one directory put in place twice.
TEST(AddStartupLine, GivesEachLoginShellAFileItReadsAndNothingMoreOnASecondRun) {
  const std::string bin = "/opt/n/bin";
  const std::string plain = "\n" + installer::shellProfileLine(bin) + "\n";
  const std::string guarded = installer::guardedProfileLine(bin) + "\n";
  const std::string fishLine = installer::fishProfileLine(bin) + "\n";
  const std::string fishFile = ".config/fish/conf.d/tavrin-installer.fish";
  using Files = std::map<std::string, std::string>;
  const Files skel = {{".bashrc", "# b\n"}, {".profile", "# p\n"}, {".bash_logout", "# l\n"}};
  const auto with = [](Files files, const Files& more) {
    for (const auto& [k, v] : more) files[k] = v;
    return files;
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;  // SHELL, ZDOTDIR, XDG_CONFIG_HOME ("@" = the root)
    Files before;                            // "-> x" makes a link to x
    Files after;
    bool startupLine;
    std::vector<std::string> shellFiles;
    // The second run finds the line in a first-existing file the first made.
    bool madeFirst = false;
  } cases[] = {
      {"bash with the skeleton: .bashrc alone, as ever",
       {{"SHELL", "/bin/bash"}},
       skel,
       with(skel, {{".bashrc", "# b\n" + plain}}),
       true,
       {".bashrc"}},
      {"bash with a .bash_profile of its own",
       {{"SHELL", "/bin/bash"}},
       with(skel, {{".bash_profile", "# bp\n"}, {".bash_login", "# bl\n"}}),
       with(skel, {{".bashrc", "# b\n" + plain},
                   {".bash_profile", "# bp\n\n" + guarded},
                   {".bash_login", "# bl\n"}}),
       true,
       {".bashrc", ".bash_profile"}},
      {"bash with a .bash_login",
       {{"SHELL", "/bin/bash"}},
       with(skel, {{".bash_login", ""}}),
       with(skel, {{".bashrc", "# b\n" + plain}, {".bash_login", "\n" + guarded}}),
       true,
       {".bashrc", ".bash_login"}},
      {"bash whose .bash_profile is its .bashrc",
       {{"SHELL", "/bin/bash"}},
       with(skel, {{".bash_profile", "-> .bashrc"}}),
       with(skel, {{".bashrc", "# b\n" + plain}, {".bash_profile", std::string("-> .bashrc")}}),
       true,
       {".bashrc"}},
      {"bash without any start-up file", {{"SHELL", "/bin/bash"}}, {}, {}, false, {}},
      {"zsh with a .zshrc",
       {{"SHELL", "/usr/bin/zsh"}},
       with(skel, {{".zshrc", "# z\n"}}),
       with(skel, {{".bashrc", "# b\n" + plain}, {".zshrc", "# z\n\n" + guarded}}),
       true,
       {".zshrc"}},
      {"zsh without one: made",
       {{"SHELL", "/usr/bin/zsh"}},
       skel,
       with(skel, {{".bashrc", "# b\n" + plain}, {".zshrc", guarded}}),
       true,
       {".zshrc"}},
      {"zsh whose .zshrc is the first file",
       {{"SHELL", "/usr/bin/zsh"}},
       {{".zshrc", "# z\n"}},
       {{".zshrc", "# z\n" + plain}},
       true,
       {".zshrc"}},
      {"zsh with ZDOTDIR",
       {{"SHELL", "/usr/bin/zsh"}, {"ZDOTDIR", "@/zdot"}},
       {{".zshrc", "# z\n"}},
       {{".zshrc", "# z\n" + plain}},
       true,
       {"@/zdot/.zshrc"}},
      {"zsh whose .zshrc is a FIFO",
       {{"SHELL", "/usr/bin/zsh"}},
       with(skel, {{".zshrc", "<fifo>"}}),
       with(skel, {{".bashrc", "# b\n" + plain}, {".zshrc", "<other>"}}),
       true,
       {}},
      {"fish: its drop-in file, config.fish untouched",
       {{"SHELL", "/usr/bin/fish"}},
       with(skel, {{".config/fish/config.fish", "# f\n"}}),
       with(skel, {{".bashrc", "# b\n" + plain},
                   {".config", "<dir>"},
                   {".config/fish", "<dir>"},
                   {".config/fish/config.fish", "# f\n"},
                   {".config/fish/conf.d", "<dir>"},
                   {fishFile, fishLine}}),
       true,
       {fishFile}},
      {"fish with XDG_CONFIG_HOME",
       {{"SHELL", "/usr/bin/fish"}, {"XDG_CONFIG_HOME", "@/xdg"}},
       skel,
       with(skel, {{".bashrc", "# b\n" + plain}}),
       true,
       {"@/xdg/fish/conf.d/tavrin-installer.fish"}},
      {"sh with the skeleton: .profile too",
       {{"SHELL", "/bin/sh"}},
       skel,
       with(skel, {{".bashrc", "# b\n" + plain}, {".profile", "# p\n\n" + guarded}}),
       true,
       {".profile"}},
      {"dash without any start-up file: .profile made, and no warning that says otherwise",
       {{"SHELL", "/bin/dash"}},
       {},
       {{".profile", guarded}},
       false,
       {".profile"},
       true},
      {"mksh whose .profile is the first file",
       {{"SHELL", "/bin/mksh"}},
       {{".profile", "# p\n"}},
       {{".profile", "# p\n" + plain}},
       true,
       {".profile"}},
      {"an unknown shell: the first file alone",
       {{"SHELL", "/usr/bin/tcsh"}},
       skel,
       with(skel, {{".bashrc", "# b\n" + plain}}),
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir root;
    const std::string home = root / "home";
    ASSERT_FALSE(platform::makeDirs(home));
    const auto at = [&](const std::string& p) {
      if (p.starts_with("@")) return root.path() + p.substr(1);
      return home + "/" + p;
    };
    for (const auto& [name, content] : c.before) {
      if (content == "<fifo>") {
        ASSERT_EQ(::mkfifo(at(name).c_str(), 0644), 0);
      } else if (content.starts_with("-> ")) {
        ASSERT_EQ(::symlink(content.substr(3).c_str(), at(name).c_str()), 0);
      } else {
        writeFile(at(name), content);
      }
    }
    installer::RunContext ctx;
    ctx.env = {"HOME=" + home, "PATH=/usr/bin:/bin"};
    for (const auto& [k, v] : c.env) ctx.env.push_back(k + "=" + (v.starts_with("@") ? at(v) : v));
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run == 1 ? "first run" : "second run");
      installer::PathEntry entry;
      const std::string out =
          support::captureStdout([&] { entry = installer::addStartupLine(ctx, bin); });
      EXPECT_EQ(entry.dir, bin);
      const bool startupLine = c.startupLine || (run == 2 && c.madeFirst);
      EXPECT_EQ(entry.startupLine, startupLine);
      std::vector<std::string> want;
      for (const std::string& f : c.shellFiles) want.push_back(at(f));
      EXPECT_EQ(entry.shellFiles, want);
      // A warning that nothing was written would be false once the login
      // shell's own file has the line.
      EXPECT_EQ(out.find("[WARN]") != std::string::npos, !startupLine && want.empty()) << out;
      EXPECT_EQ(snapshot(home), c.after);
    }
    if (c.env.contains("ZDOTDIR")) {
      EXPECT_EQ(readFile(root / "zdot/.zshrc"), guarded);
    }
    if (c.env.contains("XDG_CONFIG_HOME")) {
      EXPECT_EQ(readFile(root / "xdg/fish/conf.d/tavrin-installer.fish"), fishLine);
    }
  }
}

TEST(AddStartupLine, TakesTheLoginShellFromThePasswordDatabaseWithoutAnAbsoluteShell) {
  const std::string bin = "/opt/n/bin";
  struct Case {
    const char* name;
    std::optional<std::string> shellVar;
    std::string passwd;
    bool zshrc;  // .zshrc made
  } cases[] = {
      {"no SHELL, zsh in the database", std::nullopt, "/usr/bin/zsh", true},
      {"a relative SHELL, zsh in the database", "bash", "/usr/bin/zsh", true},
      {"an absolute SHELL decides", "/bin/bash", "/usr/bin/zsh", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir root;
    const std::string home = root / "home";
    writeFile(home + "/.bashrc", "");
    installer::RunContext ctx{.env = {"HOME=" + home}, .passwdShell = c.passwd};
    if (c.shellVar) ctx.env.push_back("SHELL=" + *c.shellVar);
    (void)support::captureStdout([&] { installer::addStartupLine(ctx, bin); });
    EXPECT_EQ(exists(home + "/.zshrc"), c.zshrc);
  }
}

TEST(PathListHolds, ComparesAbsoluteEntriesAfterCleaning) {
  struct Case {
    const char* name;
    // nullopt is a list that is not set, as opposed to one set to nothing; both hold nothing.
    std::optional<std::string> path;
    const char* dir;
    bool want;
  } cases[] = {
      {"unset", std::nullopt, "/a/bin", false},
      {"empty", "", "/a/bin", false},
      {"only entry", "/a/bin", "/a/bin", true},
      {"last entry", "/usr/bin:/a/bin", "/a/bin", true},
      {"first entry", "/a/bin:/usr/bin", "/a/bin", true},
      {"spelled otherwise", "/usr/bin:/a//bin/", "/a/bin", true},
      {"a prefix of an entry is not the entry", "/a/bin2:/a", "/a/bin", false},
      {"a relative entry holds nothing", "a/bin:.", "/a/bin", false},
      {"empty entries", "::/a/bin:", "/a/bin", true},
  };
  // Entries match whole: `/a//bin/` cleans to `/a/bin`, but neither `/a/bin2` nor `/a` does.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(installer::pathListHolds(c.path, c.dir), c.want);
  }
}

}  // namespace
