/*
 * Checks the lookup of bundled archives and their copying in two ways. A probe program copied into
 * a made-up app directory shows how the result depends on where the executable really lies and
 * which uid runs it; direct calls check the size bound, the returned refusal text and the copy.
 * Each probe case lays out an assets directory, sets owners, modes or links, and compares the
 * probe's whole output with a path, nothing, or a warning line. The copy cases must look the file
 * up first and change it afterwards, since the copy is held to what the lookup saw.
 */
#include "installer/assets.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "platform/scratch.h"
#include "support/harness.h"
#include "support/scoped_env.h"

namespace {

// Files under this name hold dummy text or only a size, so no result here depends on a readable
// archive.
constexpr const char* kNode = "node-v22.13.1-linux-x64.tar.xz";

// A copy of the probe program at `path`; it prints assetPath of its argument.
void placeProbe(const std::string& path) {
  // A real copy, not a link: a link would lead the lookup back to the directory of the built
  // probe. Mode 0755 lets other uids run it.
  support::writeFile(path, support::readFile(TAVRIN_ASSET_PROBE_PATH), 0755);
}

// The probe's whole output, run by `uid` when given (as the test runs
// otherwise).
std::string lookUp(const std::string& program, const std::string& name,
                   std::optional<uid_t> uid = {}) {
  // Without a uid the probe keeps the uid of the test, which the tests for root rely on.
  support::RunResult r = support::run(program, {.args = {name}, .uid = uid});
  // A refused or missing file is an ordinary answer, so the probe must exit with 0 for those too.
  EXPECT_EQ(r.status, 0) << r.err;
  // Only one line feed goes. A refusal prints its warning line and then an empty answer line, so
  // "[WARN] ...\n\n" becomes "[WARN] ...\n", the form refused() builds.
  if (r.out.ends_with("\n")) r.out.pop_back();
  return r.out;
}

// The text lookUp returns for a refused file, closing line feed included. A file that is merely
// absent gives "" and no warning.
std::string refused(const std::string& name, const std::string& reason) {
  return "[WARN] 忽略离线安装包 " + name + ": " + reason + "\n";
}

// Uses lchown so that a link would change owner itself and its target would not. The uid serves as
// group id too. A failed ASSERT leaves only this helper; the calling test runs on, marked as
// failed.
void own(const std::string& path, uid_t uid) {
  ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
}

// Sets the exact bits: unlike the mode given when a file is created, chmod is not cut by the
// umask.
void mode(const std::string& path, mode_t m) { ASSERT_EQ(::chmod(path.c_str(), m), 0) << path; }

// The probe answers with the resolved directory of its executable, so expected paths must start
// from a resolved one as well, even if the temporary directory is reached through a link. If
// resolving fails, the path is used unchanged.
std::string realPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? buf : path;
}

}  // namespace

TEST(AssetPath, FindsTheBundlesRegularFilesBesideTheExecutable) {
  support::TempDir tmp;
  const std::string dir = realPath(tmp.path()) + "/app";
  placeProbe(dir + "/tavrin-installer");
  const std::string exe = dir + "/tavrin-installer";

  EXPECT_EQ(lookUp(exe, kNode), "") << "no assets directory";

  // Now the directory exists but lacks the wanted name, which must be as silent as having no
  // directory.
  support::writeFile(dir + "/assets/unrelated.txt", "x");
  EXPECT_EQ(lookUp(exe, kNode), "") << "assets without the file";

  support::writeFile(dir + "/assets/" + kNode, "archive");
  // The package name is used as a directory here, with a file inside it.
  support::writeFile(dir + "/assets/corvale-2026.2.25.tgz/inside", "a directory is no package");
  support::writeFile(dir + "/elsewhere.tgz", "target");
  ASSERT_EQ(::symlink((dir + "/elsewhere.tgz").c_str(), (dir + "/assets/linked.tgz").c_str()), 0);
  ASSERT_EQ(::symlink((dir + "/gone").c_str(), (dir + "/assets/dangling.tgz").c_str()), 0);

  // A link is answered with its own path, not its target's, and a dangling one counts as missing,
  // without a warning. In the last name "sub" does not exist, so the path must be shortened as
  // text: "sub/.." cancels out, "." and the doubled slash drop away, and the plain file name
  // remains.
  struct Case {
    const char* name;
    std::string want;
  } cases[] = {
      {kNode, dir + "/assets/" + kNode},
      {"corvale-2026.2.25.tgz", refused("corvale-2026.2.25.tgz", "不是普通文件")},
      {"linked.tgz", dir + "/assets/linked.tgz"},
      {"dangling.tgz", ""},
      {"missing.tgz", ""},
      {"sub/.././/node-v22.13.1-linux-x64.tar.xz", dir + "/assets/" + kNode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lookUp(exe, c.name), c.want);
  }
}

TEST(AssetPath, LooksBesideTheRealFileWhenStartedThroughALink) {
  support::TempDir tmp;
  const std::string root = realPath(tmp.path());
  placeProbe(root + "/real/tavrin-installer");
  support::writeFile(root + "/real/assets/" + kNode, "archive");
  // A decoy: if the link's own directory were searched, the second lookup below would return this
  // path instead of nothing.
  support::writeFile(root + "/link/assets/corvale-2026.2.25.tgz", "beside the link only");
  ASSERT_EQ(::symlink((root + "/real/tavrin-installer").c_str(),
                      (root + "/link/tavrin-installer").c_str()),
            0);

  const std::string link = root + "/link/tavrin-installer";
  EXPECT_EQ(lookUp(link, kNode), root + "/real/assets/" + kNode);
  EXPECT_EQ(lookUp(link, "corvale-2026.2.25.tgz"), "");
}

TEST(AssetPath, AsRootUsesOnlyFilesNoOtherUserCouldHavePlacedOrChanged) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another uid";
  // No account with this number is needed, as root may give a file to any uid.
  constexpr uid_t kOther = 12345;
  support::TempDir tmp;
  const std::string root = realPath(tmp.path());
  // Targets of links, outside the bundle: one in a directory only root may
  // change, one in a directory anyone may change.
  const std::string kept = root + "/kept", open = root + "/open";
  support::writeFile(kept + "/node.tar.xz", "archive");
  support::writeFile(kept + "/stranger.tar.xz", "archive");
  own(kept + "/stranger.tar.xz", kOther);
  ASSERT_EQ(::mkfifo((kept + "/pipe").c_str(), 0644), 0);
  support::writeFile(open + "/node.tar.xz", "archive");
  // Set after the file is written. The sticky bit keeps others from removing root's file but not
  // from adding names, so the directory still counts as writable by others.
  mode(open, 01777);

  // The returned function holds its own copy of the target, because the strings joined in the
  // table are gone by the time a case calls it.
  const auto link = [](const std::string& target) {
    return [target](const std::string& file) {
      ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
    };
  };
  const auto plain = [](const std::string& file) { support::writeFile(file, "archive"); };
  // For each case `place` creates the entry and `change`, if set, then alters the directory or the
  // file. Each refusal differs from an accepted setup in one respect, so the reason text shows
  // which check answered.
  struct Case {
    const char* name;
    std::function<void(const std::string& file)> place;
    std::function<void(const std::string& assets, const std::string& file)> change;
    std::string reason;  // "" when the file is used
  } cases[] = {
      {"root's directory and file", plain, nullptr, ""},
      {"a directory of another user", plain,
       [&](const std::string& a, const std::string&) { own(a, kOther); },
       "目录 assets 属于其他用户 (uid 12345)"},
      {"a directory the group may write to", plain,
       [](const std::string& a, const std::string&) { mode(a, 0775); },
       "目录 assets 可被其他用户写入"},
      {"a directory anyone may write to, sticky or not", plain,
       [](const std::string& a, const std::string&) { mode(a, 01777); },
       "目录 assets 可被其他用户写入"},
      {"a file of another user", plain,
       [&](const std::string&, const std::string& f) { own(f, kOther); },
       "属于其他用户 (uid 12345)"},
      {"a file anyone may write to", plain,
       [](const std::string&, const std::string& f) { mode(f, 0646); }, "可被其他用户写入"},
      {"a FIFO, refused without waiting for a writer",
       [](const std::string& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }, nullptr,
       "不是普通文件"},
      {"a directory", [](const std::string& f) { std::filesystem::create_directories(f); }, nullptr,
       "不是普通文件"},
      {"a link to a trusted file", link(kept + "/node.tar.xz"), nullptr, ""},
      {"a link whose target lies in a directory anyone may write to", link(open + "/node.tar.xz"),
       nullptr, "链接目标所在目录 " + open + " 可被其他用户写入"},
      {"a link to a file of another user", link(kept + "/stranger.tar.xz"), nullptr,
       "链接目标 " + kept + "/stranger.tar.xz 属于其他用户 (uid 12345)"},
      {"a link to a FIFO", link(kept + "/pipe"), nullptr,
       "链接目标 " + kept + "/pipe 不是普通文件"},
      {"a trusted link in a directory the group may write to", link(kept + "/node.tar.xz"),
       [](const std::string& a, const std::string&) { mode(a, 0770); },
       "目录 assets 可被其他用户写入"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case (app0, app1, ...) keeps altered owners and modes from
    // reaching the next one.
    const std::string app = root + "/app" + std::to_string(n++);
    placeProbe(app + "/tavrin-installer");
    const std::string assets = app + "/assets", file = assets + "/" + kNode;
    std::filesystem::create_directories(assets);
    // Fixed before the case acts: under a umask of 002 the new directory would be 0775, which is
    // itself a reason for refusal.
    mode(assets, 0755);
    c.place(file);
    if (c.change) c.change(assets, file);
    EXPECT_EQ(lookUp(app + "/tavrin-installer", kNode),
              c.reason.empty() ? file : refused(kNode, c.reason));
  }
}

// For an ordinary uid two owners are accepted, that uid and root; a third one is refused for the
// directory as well as for the file. Files must also be readable by that uid.
TEST(AssetPath, AnOrdinaryUserTrustsTheirOwnFilesAndRootsButNoThirdUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the probe as another uid";
  constexpr uid_t kUser = 12345, kThird = 23456;
  support::TempDir tmp;
  const std::string root = realPath(tmp.path());
  // The other users must be able to reach the probe.
  mode(root, 0755);
  // In a case with a link, `dirOwner` applies to both assets and the target's directory, and
  // `fileOwner` to the target; the link itself stays root's.
  struct Case {
    const char* name;
    uid_t dirOwner;
    uid_t fileOwner;
    std::string reason;  // for a link, after "链接目标 <target> "
    mode_t fileMode = 0644;
    bool throughLink = false;  // the file lies beside assets, a link to it inside
  } cases[] = {
      {"their own directory and file", kUser, kUser, ""},
      {"root's directory and file", 0, 0, ""},
      {"their directory, root's file", kUser, 0, ""},
      {"a third user's file", kUser, kThird, "属于其他用户 (uid 23456)"},
      {"a third user's directory", kThird, kUser, "目录 assets 属于其他用户 (uid 23456)"},
      // Trusted, but tar or npm would fail on it later.
      {"root's file they may not read", 0, 0, "无法读取", 0600},
      {"a link to root's file they may not read", 0, 0, "无法读取", 0600, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string app = root + "/app" + std::to_string(n++);
    placeProbe(app + "/tavrin-installer");
    const std::string assets = app + "/assets", file = assets + "/" + kNode;
    const std::string target = c.throughLink ? app + "/kept/" + kNode : file;
    // With mode 0600 and root as owner, uid 12345 passes the ownership check but cannot open the
    // file, which gives "无法读取".
    support::writeFile(target, "archive", c.fileMode);
    if (c.throughLink) {
      // The target was written to "kept", so assets does not exist yet in this case.
      std::filesystem::create_directories(assets);
      ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
      mode(app + "/kept", 0755);
      own(app + "/kept", c.dirOwner);
    }
    mode(app, 0755);
    mode(assets, 0755);
    own(assets, c.dirOwner);
    own(target, c.fileOwner);
    // The target's path is known only here, so the table holds just the end of the reason and the
    // link prefix is added now.
    const std::string reason = c.throughLink ? "链接目标 " + target + " " + c.reason : c.reason;
    EXPECT_EQ(lookUp(app + "/tavrin-installer", kNode, kUser),
              c.reason.empty() ? file : refused(kNode, reason));
  }
}

namespace {

// assetPath of `name` in `assets`, and what it printed, which should be
// nothing: the step that asks prints the refusal.
struct Found {
  installer::BundleLookup lookup;
  std::string out;
};

Found find(const std::string& assets, const std::string& name) {
  Found f;
  // The lookup result is stored from inside the captured call, so both the result and anything
  // printed come from one lookup.
  f.out = support::captureStdout([&] { f.lookup = installer::assetPath(assets, name); });
  return f;
}

}  // namespace

TEST(AssetPath, SkipsAFileLargerThanAnyDownloadMayBe) {
  // The bound is 256 MiB; sparse files, so nothing of that size is written.
  constexpr off_t kBound = off_t{256} << 20;
  support::TempDir tmp;
  // No "[WARN] " and no line feed here: the refusal is returned as text, and printing it is left
  // to the caller.
  const std::string tooLarge = std::string("忽略离线安装包 ") + kNode + ": 超过 256 MB";
  // The bound itself is allowed: 268435456 bytes pass, 268435457 do not. Eight times the bound is
  // 2147483648, one more than a signed 32-bit integer holds, so a narrowed size would turn
  // negative and seem small.
  struct Case {
    const char* name;
    off_t size;
    std::string refusal;  // "" when the file is used
  } cases[] = {
      {"exactly the bound", kBound, ""},
      {"one byte over", kBound + 1, tooLarge},
      {"far over", kBound * 8, tooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string assets = tmp / c.name;
    support::writeFile(assets + "/" + kNode, "");
    ASSERT_EQ(::truncate((assets + "/" + kNode).c_str(), c.size), 0);
    Found f = find(assets, kNode);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.lookup.refusal, c.refusal);
    ASSERT_EQ(f.lookup.file.has_value(), c.refusal.empty());
    if (f.lookup.file) {
      EXPECT_EQ(f.lookup.file->size, c.size);
    }
  }
}

// The size seen by the lookup decides. "the archive" has 11 bytes: after growing to 22 only the
// first 11 are copied, and after a cut to 4 the copy fails instead of yielding a short file.
TEST(CopyAsset, CopiesTheFileAsItWasWhenCheckedAndNothingAddedSince) {
  struct Case {
    const char* name;
    std::function<void(const std::string& file)> change;  // after the check
    std::string copy;                                     // what the private copy holds
    // "$FILE" marks where the path goes, which differs on each run.
    std::string error;                                    // the copy's error, "" for none
  } cases[] = {
      {"left alone", [](const std::string&) {}, "the archive", ""},
      {"grown since",
       [](const std::string& f) { std::ofstream(f, std::ios::app) << " and a tail"; },
       "the archive", ""},
      {"cut short since", [](const std::string& f) { ASSERT_EQ(::truncate(f.c_str(), 4), 0); }, "",
       "复制本地安装包失败: read $FILE: No data available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir tmp;
    const std::string file = tmp / "assets/" + kNode;
    support::writeFile(file, "the archive");
    // Must come before the change, so that the result describes the file with its 11 bytes.
    Found f = find(tmp / "assets", kNode);
    ASSERT_TRUE(f.lookup.file) << f.lookup.refusal;
    // The very file that was checked, changed in place.
    c.change(file);
    platform::ScratchDir scratch;
    platform::Error e = installer::copyAsset(*f.lookup.file, tmp.path(), "copy-", scratch);
    std::string want = c.error;
    // 5 is the length of "$FILE". The success cases have no mark and keep "", which must equal the
    // message of an empty error.
    if (size_t at = want.find("$FILE"); at != std::string::npos) want.replace(at, 5, file);
    EXPECT_EQ(e.message(), want);
    if (want.empty()) {
      EXPECT_EQ(support::readFile(scratch.filePath()), c.copy);
    } else {
      EXPECT_FALSE(support::exists(scratch.filePath())) << "no part of a copy stays";
    }
  }
}
