/*
 * Installs small Node.js-shaped archives into a temporary home and checks the files, the PATH, the
 * shell start-up file, the console text and what is left in the temporary directory. The archive
 * comes from a bundle on disk or from local servers, and install() runs the step and then puts the
 * returned directory first on the run's PATH, as the wizard does. State passes from step to step
 * in ctx, not in the process environment, so tests change ctx.env and look commands up there.
 * Loops over several cases reset or remove what the previous case left wherever it would affect
 * the next.
 */
#include "installer/node.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "addresses.h"
#include "installer/corvale.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "support/archives.h"
#include "support/downloads.h"
#include "support/harness.h"
#include "support/range_server.h"
#include "support/scoped_env.h"
#include "support/servers.h"
#include "support/target.h"

namespace {

using installer::kNodeVersion;
using support::ArchiveServer;
using support::entries;
using support::exists;
using support::readFile;
using support::writeFile;

const std::string kArchiveName = support::buildTarget().nodeArchive;

// A small real Node.js-shaped archive whose npm says it is the fixture's,
// with a header file and, when given, one more file.
std::string makeArchive(const std::string& workDir,
                        std::string_view topLevel = support::buildTarget().nodeTop,
                        std::string_view extraFile = "") {
  // This npm prints "fixture-npm" and its arguments, which tells it apart from the "other-npm"
  // that the fixture puts on PATH.
  support::NodeArchive archive{.top = std::string(topLevel),
                               .npm = "#!/bin/sh\necho fixture-npm \"$@\"\n",
                               .more = {{"include/node/node.h", "/* header */\n", 0644}}};
  // The extra file marks an archive: finding it after an install shows which archive was unpacked.
  if (!extraFile.empty()) archive.more.push_back({std::string(extraFile), "planted\n"});
  return support::makeNodeArchive(workDir + "/" + kArchiveName, workDir + "/stage", archive);
}

// A missing file gives false. stat follows symlinks, so a link to an executable regular file
// counts as well, and only the owner's execute bit is looked at.
bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0100);
}

// A download-source set whose addresses lead nowhere.
mirror::Mirrors closedMirrors() {
  // Used with a bundle, these addresses make an unwanted download attempt fail instead of pass
  // unnoticed.
  std::string base = support::closedUrl();
  return {.GitHub = base, .NPM = base + "/npm", .NodeJS = base + "/dist", .UseCN = true};
}

// Both download sources at their real addresses: a CONNECT proxy brings
// every host to one loopback server, which tells them apart by path.
class BothSources {
 public:
  // The members are built in the order of their declaration: the server keeps a pointer to certs_,
  // and the proxy needs the server's port. Moving the declarations would break this. The
  // certificate names both hosts because one server answers for both.
  BothSources(std::string file, support::Plan plan)
      : certs_(std::vector<std::string>{support::hostOf(addresses::kNodeDist),
                                        support::hostOf(addresses::kNodeDistCN)}),
        server_(std::move(file), std::move(plan), &certs_),
        proxy_(server_.port()) {}

  // Sends the run's HTTPS through the proxy and trusts this server,
  // through a file in `dir` of a name not used before: the roots of a file
  // are read once per process.
  void route(platform::Environment& env, const std::string& dir) {
    static int made = 0;
    const std::string caFile = dir + "/ca-" + std::to_string(++made) + ".pem";
    writeFile(caFile, certs_.caPem());
    const std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_.port());
    // Both spellings are set, so the route does not depend on which one is read first.
    platform::setEnvValue(env, "HTTPS_PROXY", proxy);
    platform::setEnvValue(env, "https_proxy", proxy);
    platform::setEnvValue(env, "SSL_CERT_FILE", caFile);
  }

  const support::RangeServer& server() const { return server_; }

  // Only the mirror's download paths begin like this, so a plan can answer the two sources
  // differently although they share a server.
  static bool isMirror(const std::string& path) { return path.starts_with("/mirrors/node/"); }

 private:
  support::TestCerts certs_;
  support::RangeServer server_;
  support::ConnectProxy proxy_;
};

class NodeInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tools directory comes first, so a test replaces the real tar just by adding a fake one.
    originalPath = tools.dir() + ":/usr/bin:/bin";
    ctx.env = support::isolatedEnvironment(root.path(), originalPath);
    // Another npm earlier on PATH than anything the install adds later.
    tools.add("npm", "echo other-npm\n");
  }

  std::string installDir() const { return home + "/.local/nodejs"; }
  std::string binDir() const { return installDir() + "/bin"; }

  // Runs the step with its console output captured, then does what the
  // wizard does with the directory it returns: puts it first on the run's
  // PATH.
  platform::Error install(const mirror::Mirrors& m, std::string_view digest,
                          const std::string& bundled, std::string& out) {
    support::CapturedStdout capture(root / "stdout");
    // Passes the download options without pauses; the other arguments are those of the real step,
    // except that version and digest are chosen here.
    installer::NodePathEntry bin = installer::installNodeWith(
        m, ctx, kNodeVersion, digest, support::openBundled(bundled), download);
    out = capture.finish();
    if (!bin) return bin.error();
    // An empty dir reports a finished install whose directory PATH cannot hold.
    if (!bin->dir.empty()) ctx.putFirstOnPath(bin->dir);
    return {};
  }

  // The run's PATH, and where a later step finds a command on it.
  std::string path() const { return ctx.var("PATH").value_or(""); }
  // Searches the PATH in ctx.env; the PATH of the test process plays no part.
  std::expected<std::string, platform::Error> lookPath(std::string_view name) const {
    return platform::lookPath(name, ctx.env);
  }
  void setVar(const std::string& name, const std::string& value) {
    platform::setEnvValue(ctx.env, name, value);
  }

  // Retries without their pauses.
  downloader::DownloadOptions download{.retryWaits = {{}, {}, {}}};

  // Declared before tools, home and tmp, which take their paths from it.
  support::TempDir root;
  installer::RunContext ctx;
  support::FakeTools tools{root / "tools"};
  std::string home = root / "home";
  std::string tmp = root / "tmp";
  std::string originalPath;
};

TEST_F(NodeInstall, UnpacksTheBundledArchiveIntoHomeAndPutsItFirstOnPath) {
  std::string bundled = makeArchive(root / "assets");
  // Read before the install so that a bundle moved, changed or deleted by it shows below.
  std::string bundleBefore = readFile(bundled);
  writeFile(home + "/.bashrc", "# mine\n");

  std::string out;
  // The bundle is the distributor's own: no digest check, so a wrong one
  // must not matter.
  platform::Error e = install(closedMirrors(), std::string(64, '0'), bundled, out);
  ASSERT_FALSE(e) << e.message();

  EXPECT_TRUE(isExecutableFile(binDir() + "/node"));
  EXPECT_TRUE(isExecutableFile(binDir() + "/npm"));
  EXPECT_TRUE(exists(installDir() + "/include/node/node.h")) << "top-level directory stripped";
  EXPECT_EQ(readFile(bundled), bundleBefore) << "the bundle stays as it was";

  EXPECT_NE(out.find("使用本地安装包: " + kArchiveName + "\n"), std::string::npos) << out;
  // root / "assets" is the directory of the bundle, so finding it would mean that the full path
  // was printed.
  EXPECT_EQ(out.find(root / "assets"), std::string::npos) << "only the name is shown: " << out;
  EXPECT_EQ(out.find("下载地址"), std::string::npos) << out;
  EXPECT_NE(out.find("Node.js 已安装到 " + installDir() + "\n"), std::string::npos) << out;
  EXPECT_TRUE(entries(tmp).empty()) << "nothing downloaded";

  EXPECT_EQ(path(), binDir() + ":" + originalPath);
  auto npm = lookPath("npm");
  ASSERT_TRUE(npm.has_value()) << npm.error().message();
  EXPECT_EQ(*npm, binDir() + "/npm") << "the new npm comes before the other one";

  // The step adds an empty line and then the export line behind what was there. $PATH stays
  // unexpanded, for the shell to fill in.
  EXPECT_EQ(readFile(home + "/.bashrc"), "# mine\n\nexport PATH=\"" + binDir() + ":$PATH\"\n");
}

TEST_F(NodeInstall, LeavesTheProcessEnvironmentAloneWhileTheNpmStepAfterItRunsTheNewNpm) {
  std::string bundled = makeArchive(root / "assets");
  // The install adds to ctx only. Changing the real environment would leak into the tests that run
  // later in this process.
  const platform::Environment processBefore = platform::currentEnvironment();
  std::string out;
  ASSERT_FALSE(install(closedMirrors(), "", bundled, out));
  EXPECT_EQ(platform::currentEnvironment(), processBefore);

  // The npm step of the same run, handed the same context: the archive's
  // npm answers, not the other one on the PATH the run started with.
  support::CapturedStdout capture(root / "npm-stdout");
  // Gets the ctx that install() has just changed, so its PATH starts with the new bin directory.
  installer::CorvaleBin npmBin = installer::installCorvaleWith(mirror::defaultMirrors(), ctx, {});
  const std::string npmOut = capture.finish();
  ASSERT_TRUE(npmBin) << npmBin.error().message();
  EXPECT_NE(npmOut.find("fixture-npm install -g "), std::string::npos) << npmOut;
  EXPECT_EQ(npmOut.find("other-npm"), std::string::npos) << npmOut;
}

TEST_F(NodeInstall, ASecondInstallUnpacksOverTheFirstAndAddsNoSecondStartupLine) {
  std::string bundled = makeArchive(root / "assets");
  writeFile(home + "/.zshrc", "");
  // Stands for a file the user keeps in the installation directory; unpacking has to go over the
  // directory, not replace it.
  writeFile(installDir() + "/lib/mine", "kept");
  std::string out;
  ASSERT_FALSE(install(closedMirrors(), "", bundled, out));
  ASSERT_FALSE(install(closedMirrors(), "", bundled, out));
  // One line after two installs: the second finds the line and adds nothing.
  EXPECT_EQ(readFile(home + "/.zshrc"), "\nexport PATH=\"" + binDir() + ":$PATH\"\n");
  EXPECT_EQ(readFile(installDir() + "/lib/mine"), "kept") << "installDir is not emptied";
  // PATH gets the directory twice since each install puts it in front without looking for it; the
  // lookup gives the same result.
  EXPECT_EQ(path(), binDir() + ":" + binDir() + ":" + originalPath);
}

TEST_F(NodeInstall, AnUnusableHomeStillGivesAnAbsolutePathEntry) {
  std::string bundled = makeArchive(root / "assets");
  std::string cwd = root / "cwd";
  ASSERT_FALSE(platform::makeDirs(cwd));
  // Relative and missing homes are resolved against the working directory, so the test moves into
  // a directory of its own instead of writing where it was started.
  support::ScopedCwd inCwd(cwd);

  struct Case {
    const char* name;
    // nullopt removes the variable and "" sets it empty; both end up in the working directory.
    std::optional<std::string> home;
    // "rel/./home" becomes cwd + "/rel/home": the path is made absolute and the "." is dropped. A
    // relative PATH entry would point elsewhere after a change of directory.
    std::string base;  // where the installation lands, under cwd
  } cases[] = {
      {"HOME unset", std::nullopt, cwd},
      {"HOME empty", "", cwd},
      {"HOME relative", "rel/./home", cwd + "/rel/home"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.home) {
      setVar("HOME", *c.home);
    } else {
      support::unsetVar(ctx.env, "HOME");
    }
    // The previous case put its own bin directory in front.
    setVar("PATH", originalPath);
    // The start-up file is looked for where HOME says, relative or not.
    writeFile(c.base + "/.bashrc", "");
    std::string out;
    platform::Error e = install(closedMirrors(), "", bundled, out);
    ASSERT_FALSE(e) << e.message();
    std::string bin = c.base + "/.local/nodejs/bin";
    EXPECT_TRUE(isExecutableFile(bin + "/npm"));
    EXPECT_EQ(path(), bin + ":" + originalPath);
    auto npm = lookPath("npm");
    ASSERT_TRUE(npm.has_value()) << npm.error().message();
    EXPECT_EQ(*npm, bin + "/npm");
    EXPECT_EQ(readFile(c.base + "/.bashrc"), "\nexport PATH=\"" + bin + ":$PATH\"\n");
    EXPECT_NE(out.find("Node.js 已安装到 " + c.base + "/.local/nodejs\n"), std::string::npos)
        << out;
    // The first two cases share their base. With the old .bashrc left there, the second would find
    // the line already written.
    platform::removeTree(c.base + "/.local");
    ::unlink((c.base + "/.bashrc").c_str());
  }
}

TEST_F(NodeInstall, ADownloadWithTheExpectedDigestIsUnpackedAndLeavesNoTemporaryFiles) {
  std::string archive = makeArchive(root / "fixture");
  ArchiveServer server(readFile(archive));
  mirror::Mirrors m = server.mirrors();

  std::string out;
  // The digest is that of the served file, so this is the path on which the check passes.
  platform::Error e = install(m, support::sha256OfFile(archive), "", out);
  ASSERT_FALSE(e) << e.message();
  // One request also shows that the other source was left alone.
  EXPECT_EQ(server.requests(), 1);
  EXPECT_NE(out.find("下载地址: " + m.NodeDownloadURL(kNodeVersion) + "\n"), std::string::npos)
      << out;
  EXPECT_TRUE(isExecutableFile(binDir() + "/node"));
  EXPECT_TRUE(entries(tmp).empty()) << "the private download directory is gone";
  EXPECT_EQ(path(), binDir() + ":" + originalPath);
}

TEST_F(NodeInstall, ADownloadWithAnotherDigestIsRefusedBeforeTarSeesIt) {
  std::string archive = makeArchive(root / "fixture");
  ArchiveServer server(readFile(archive));
  // Has the 64 characters of a SHA-256 in hex, so it is refused for its value and not for its
  // form.
  const std::string expected(64, 'a');
  writeFile(home + "/.bashrc", "");

  std::string out;
  platform::Error e = install(server.mirrors(), expected, "", out);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "下载 Node.js 失败: SHA-256 不匹配 (期望 " + expected + ", 实际 " +
                             support::sha256OfFile(archive) + ")");
  // The check comes before the directory is made, so a refused archive leaves an earlier
  // installation as it was.
  EXPECT_FALSE(exists(home + "/.local")) << "installDir is not created";
  EXPECT_TRUE(entries(tmp).empty()) << "the refused archive is removed";
  EXPECT_EQ(path(), originalPath);
  EXPECT_EQ(readFile(home + "/.bashrc"), "");
}

TEST_F(NodeInstall, InstallNodeJSAcceptsOnlyTheOfficialArchive) {
  std::string archive = makeArchive(root / "fixture");
  ArchiveServer server(readFile(archive));
  support::CapturedStdout capture(root / "stdout");
  // The public entry takes no digest. It compares with the one built in for this target, which the
  // small fixture cannot match, so the refusal proves that the built-in value is used.
  installer::NodePathEntry e = installer::InstallNodeJS(server.mirrors(), ctx);
  std::string out = capture.finish();
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message(), "下载 Node.js 失败: SHA-256 不匹配 (期望 " +
                                     support::buildTarget().nodeSha256 + ", 实际 " +
                                     support::sha256OfFile(archive) + ")");
  EXPECT_NE(out.find("安装 Node.js v22.13.1 ...\n"), std::string::npos) << out;
  EXPECT_FALSE(exists(home + "/.local"));
  EXPECT_TRUE(entries(tmp).empty());
}

TEST_F(NodeInstall, AFileOrSymlinkPlantedAtTheTemporaryNameIsLeftAlone) {
  std::string archive = makeArchive(root / "fixture");
  // What someone else could leave at the predictable name: an archive of
  // their own, or a link to a file of the user's.
  std::string planted = makeArchive(root / "evil", support::buildTarget().nodeTop, "bin/evil");
  writeFile(root / "victim", "the user's file");
  ArchiveServer server(readFile(archive));

  struct Case {
    const char* name;
    bool symlink;
  } cases[] = {{"planted archive", false}, {"planted symlink", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The archive's own name directly in the temporary directory. The download goes into a fresh
    // private directory below it, so an entry with this name is neither read nor overwritten.
    std::string at = tmp + "/" + kArchiveName;
    if (c.symlink) {
      ASSERT_EQ(::symlink((root / "victim").c_str(), at.c_str()), 0);
    } else {
      writeFile(at, readFile(planted));
    }
    // Read through the link in the symlink case, so this is then the victim's content.
    std::string before = readFile(at);
    std::string out;
    platform::Error e = install(server.mirrors(), support::sha256OfFile(archive), "", out);
    ASSERT_FALSE(e) << e.message();
    EXPECT_FALSE(exists(binDir() + "/evil")) << "the planted archive was unpacked";
    EXPECT_EQ(readFile(at), before);
    EXPECT_EQ(readFile(root / "victim"), "the user's file");
    EXPECT_EQ(entries(tmp), std::vector<std::string>{kArchiveName}) << "only the planted entry";
    ::unlink(at.c_str());
  }
}

TEST_F(NodeInstall, ADamagedArchiveFailsInTarAndIsRemoved) {
  const std::string damaged = "this is not an xz archive";
  writeFile(root / "damaged", damaged);
  ArchiveServer server(damaged);
  std::string out;
  // The digest matches the damaged bytes, so the check lets them pass and the failure has to come
  // from unpacking.
  platform::Error e = install(server.mirrors(), support::sha256OfFile(root / "damaged"), "", out);
  ASSERT_TRUE(e);
  // The number after "exit status" is left open because it is tar's choice.
  EXPECT_TRUE(e.message().starts_with("解压 Node.js 失败: exit status ")) << e.message();
  EXPECT_TRUE(entries(tmp).empty()) << "the downloaded archive is removed";
  EXPECT_EQ(path(), originalPath);
}

TEST_F(NodeInstall, UnpackingFailuresCarryTheRunnersError) {
  std::string bundled = makeArchive(root / "assets");
  struct Case {
    const char* name;
    // The tools directory alone holds the fake npm but no tar.
    std::string path;       // PATH during the call
    // A regular file at .local makes it impossible to create anything below it, for root too,
    // where taking away permissions would not help.
    std::string blockHome;  // a file where .local should be, or ""
    std::string error;      // expected message, or its start
  } cases[] = {
      {"tar not on PATH", tools.dir(), "",
       "解压 Node.js 失败: exec: \"tar\": executable file not found in $PATH"},
      {"installDir cannot be created", originalPath, "file in the way",
       "解压 Node.js 失败: exit status "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setVar("PATH", c.path);
    if (!c.blockHome.empty()) writeFile(home + "/.local", c.blockHome);
    std::string before = readFile(bundled);
    std::string out;
    platform::Error e = install(closedMirrors(), "", bundled, out);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e.message().starts_with(c.error)) << e.message();
    EXPECT_EQ(path(), c.path);
    EXPECT_EQ(readFile(bundled), before) << "a bundle is never removed";
    // Clears the blocking file, so a case added behind this one starts with a free home.
    platform::removeTree(home + "/.local");
  }
}

TEST_F(NodeInstall, DownloadProblemsLeaveNothingBehind) {
  ArchiveServer notFound("missing", 404);
  // The mirror lacks the file; the official site, the other source, is
  // behind the closed proxy of the test environment.
  const std::string official = mirror::defaultMirrors().NodeDownloadURL(kNodeVersion);
  struct Case {
    const char* name;
    mirror::Mirrors m;
    std::string tmpdir;
    std::string error;  // expected start of the message
    // Requests to the first source. A 404 is final and asked for once; without a private directory
    // no request goes out at all.
    int requests;
  } cases[] = {
      {"HTTP error, then no connection to the other source", notFound.mirrors(), tmp,
       "下载 Node.js 失败: Get \"" + official + "\": ", 1},
      {"temporary directory cannot be made", notFound.mirrors(), root / "no-such-dir",
       "下载 Node.js 失败: mkdtemp " + root / "no-such-dir/", 0},
  };
  int before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The step takes its temporary directory from the run's environment, so pointing TMPDIR at a
    // missing directory makes mkdtemp fail.
    setVar("TMPDIR", c.tmpdir);
    std::string out;
    platform::Error e = install(c.m, std::string(64, '0'), "", out);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e.message().starts_with(c.error)) << e.message();
    EXPECT_NE(out.find("下载地址: "), std::string::npos) << "the address comes first: " << out;
    // The download is announced before anything of it can fail, even when
    // the failure is the private directory's.
    EXPECT_NE(out.find("\n[INFO] 正在下载...\n", out.find("下载地址: ")), std::string::npos) << out;
    if (c.requests == 0) {
      // With no request made, nothing may follow the announcement.
      EXPECT_TRUE(out.ends_with("\n[INFO] 正在下载...\n")) << out;
    }
    // The counter runs on over the cases, hence the difference.
    EXPECT_EQ(notFound.requests() - before, c.requests);
    before = notFound.requests();
    EXPECT_TRUE(entries(tmp).empty());
    EXPECT_FALSE(exists(home + "/.local"));
    EXPECT_EQ(path(), originalPath);
  }
}

TEST_F(NodeInstall, TakesTheArchiveFromTheOtherSourceWhenTheChosenOneFails) {
  std::string archive = makeArchive(root / "fixture");
  const std::string official = mirror::defaultMirrors().NodeDownloadURL(kNodeVersion);
  const std::string mirrored = mirror::cnMirrors().NodeDownloadURL(kNodeVersion);
  // Takes GitHub from one set and Node.js from the other. The fallback must go by the Node.js
  // address: looking at the GitHub one, it could take the official site for its own alternative.
  mirror::Mirrors mixed = mirror::defaultMirrors();
  mixed.GitHub = mirror::cnMirrors().GitHub;
  struct Case {
    const char* name;
    mirror::Mirrors m;
    support::Step mirrorStep, officialStep;
    std::string first, second;  // the chosen address, the other one
    // 404 and 403 are not retried and count 1. 503 counts as passing trouble: one attempt and
    // three retries make 4.
    int firstRequests;
  } cases[] = {
      {"the mirror lacks the file",
       mirror::cnMirrors(),
       {.status = 404},
       {},
       mirrored,
       official,
       1},
      {"the official site fails past its retries",
       mirror::defaultMirrors(),
       {},
       {.status = 503},
       official,
       mirrored,
       4},
      {"the mixed set falls back to the mirror too",
       mixed,
       {},
       {.status = 403},
       official,
       mirrored,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Chooses the answer by path, because both hosts arrive at the same server through the proxy.
    BothSources sources(readFile(archive), [&](const std::string& path, int) {
      return BothSources::isMirror(path) ? c.mirrorStep : c.officialStep;
    });
    sources.route(ctx.env, root.path());
    std::string out;
    platform::Error e = install(c.m, support::sha256OfFile(archive), "", out);
    ASSERT_FALSE(e) << e.message() << "\n" << out;
    EXPECT_TRUE(isExecutableFile(binDir() + "/node"));
    EXPECT_TRUE(entries(tmp).empty()) << "the private download directory is gone";

    std::vector<support::RangeServer::Seen> seen = sources.server().seen();
    // The extra request is the single successful one at the other source.
    ASSERT_EQ(seen.size(), static_cast<size_t>(c.firstRequests + 1));
    EXPECT_EQ(c.first.substr(c.first.find('/', 8)), seen.front().path);
    EXPECT_EQ(c.second.substr(c.second.find('/', 8)), seen.back().path);
    size_t shown = out.find("[INFO] 下载地址: " + c.first + "\n");
    size_t switched = out.find("\n[WARN] 下载失败，改用备用下载源: " + c.second + "\n");
    EXPECT_NE(shown, std::string::npos) << out;
    EXPECT_NE(switched, std::string::npos) << out;
    // The chosen address is shown before the notice of the switch.
    EXPECT_LT(shown, switched) << out;
    // Otherwise the node of this case would satisfy the check in the next one.
    platform::removeTree(installDir());
  }
}

TEST_F(NodeInstall, ADownloadThatFailsEverywhereEndsWithTheLastErrorAndLeavesNothing) {
  std::string archive = makeArchive(root / "fixture");
  const std::string official = mirror::defaultMirrors().NodeDownloadURL(kNodeVersion);
  writeFile(home + "/.bashrc", "");
  struct Case {
    const char* name;
    // Given to both sources for each of their requests, so neither can succeed.
    support::Step step;
    // The mirror is chosen below and tried first, so the last error, the one reported, belongs to
    // the official site.
    std::string error;  // the start of the message
  } cases[] = {
      {"server errors", {.status = 503}, "下载 Node.js 失败: HTTP 503"},
      {"cut off each time",
       {.cutAt = static_cast<int64_t>(readFile(archive).size() / 2)},
       "下载 Node.js 失败: Get \"" + official + "\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BothSources sources(readFile(archive), support::steps({c.step}));
    // Needed anew for each case: a new BothSources has its own port and its own certificates.
    sources.route(ctx.env, root.path());
    std::string out;
    platform::Error e = install(mirror::cnMirrors(), support::sha256OfFile(archive), "", out);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e.message().starts_with(c.error)) << e.message();
    // Four attempts at each source, no more.
    EXPECT_EQ(sources.server().requests(), 8);
    EXPECT_TRUE(entries(tmp).empty()) << "the private download directory is gone";
    EXPECT_FALSE(exists(home + "/.local"));
    EXPECT_EQ(path(), originalPath);
    EXPECT_EQ(readFile(home + "/.bashrc"), "");
  }
}

TEST_F(NodeInstall, ABinDirectoryHoldingAColonIsKeptOffPathWithAWarning) {
  // PATH cannot hold such a directory: "/x:y/bin" would read as "/x" and the
  // relative "y/bin", here and in every later shell.
  std::string bundled = makeArchive(root / "assets");
  const std::string colonHome = root / "x:y";
  setVar("HOME", colonHome);
  writeFile(colonHome + "/.bashrc", "# mine\n");
  const std::string bin = colonHome + "/.local/nodejs/bin";

  std::string out;
  platform::Error e = install(closedMirrors(), "", bundled, out);
  ASSERT_FALSE(e) << e.message();
  EXPECT_TRUE(isExecutableFile(bin + "/npm")) << "the installation itself goes on";
  // The step returned an empty dir, so install() left PATH alone.
  EXPECT_EQ(path(), originalPath);
  EXPECT_EQ(readFile(colonHome + "/.bashrc"), "# mine\n");
  const std::string warning = "[WARN] Node.js 的 bin 目录 " + bin + " 含有 \":\"";
  size_t at = out.find(warning);
  ASSERT_NE(at, std::string::npos) << out;
  // Cuts out the warning from its start up to the line feed, so the two texts below must stand in
  // this one line.
  std::string line = out.substr(at, out.find('\n', at) - at);
  EXPECT_NE(line.find("无法加入 PATH"), std::string::npos) << "says why: " << line;
  EXPECT_NE(line.find("手动"), std::string::npos) << "says what to do: " << line;
  // Searching from the warning on requires the closing message to come after it.
  EXPECT_NE(out.find("Node.js 已安装到 " + colonHome + "/.local/nodejs\n", at), std::string::npos)
      << out;
}

TEST_F(NodeInstall, AHomeHoldingBackslashesIsUnpackedExactlyThere) {
  // GNU tar reads "\n", "\t" or "\\" in the argument of -C as escapes.
  std::string bundled = makeArchive(root / "assets");
  // After C++ has read the literals, "a\\nb" is a, a backslash, n and b, not a line break. The
  // last name ends in a single backslash.
  for (const char* name : {"a\\nb", "a\\tb", "a\\\\b", "trailing\\"}) {
    SCOPED_TRACE(name);
    const std::string oddHome = root / name;
    setVar("HOME", oddHome);
    setVar("PATH", originalPath);
    writeFile(oddHome + "/.bashrc", "");
    const std::string bin = oddHome + "/.local/nodejs/bin";
    std::string out;
    platform::Error e = install(closedMirrors(), "", bundled, out);
    ASSERT_FALSE(e) << e.message() << "\n" << out;
    EXPECT_TRUE(isExecutableFile(bin + "/node"));
    EXPECT_EQ(path(), bin + ":" + originalPath);
    // Compares with shellProfileLine itself, so the subject here is which directory and which file
    // are used, not how the line is quoted.
    EXPECT_EQ(readFile(oddHome + "/.bashrc"), "\n" + installer::shellProfileLine(bin) + "\n");
  }
}

TEST_F(NodeInstall, TarGetsTheDirectoryAsItsArgumentUnlessItHoldsABackslash) {
  std::string bundled = makeArchive(root / "assets");
  const std::string log = root / "tar.log";
  // Records where it ran and its arguments, one per line, and leaves a node
  // that runs where the archive would have been unpacked.
  tools.add("tar",
            "pwd > '" + log + "'\nprintf '%s\\n' \"$@\" >> '" + log +
                "'\n"
                "mkdir -p \"$4/bin\" && printf '#!/bin/sh\\necho v22.13.1\\n' > \"$4/bin/node\""
                " && chmod 755 \"$4/bin/node\"\n");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // Two homes that differ in the backslash: "o\\dd" holds one, "plain" none.
  const std::string plain = root / "plain/.local/nodejs", odd = root / "o\\dd/.local/nodejs";
  // tar unpacks a copy of the bundle's archive, made in a private directory.
  const std::string copy = tmp + "/tavrin-node-XXXXXX/" + kArchiveName;
  struct Case {
    const char* name;
    std::string home;
    // The first line is the directory tar ran in, the rest are its arguments. The fourth argument
    // follows -C and is where the fake tar puts its node, which the step runs afterwards. With a
    // backslash that argument is "." and the first line is the target, so tar has no backslash to
    // interpret; the archive's path is absolute and works from either directory.
    std::string log;
  } cases[] = {
      {"a plain home keeps the usual argument list", root / "plain",
       std::string(cwd) + "\n-xJf\n" + copy + "\n-C\n" + plain +
           "\n--strip-components=1\n--no-same-owner\n--no-same-permissions\n"},
      {"a backslash moves the directory into the working directory", root / "o\\dd",
       odd + "\n-xJf\n" + copy +
           "\n-C\n.\n--strip-components=1\n--no-same-owner\n--no-same-permissions\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setVar("HOME", c.home);
    std::string out;
    platform::Error e = install(closedMirrors(), "", bundled, out);
    ASSERT_FALSE(e) << e.message();
    // The private directory has a new random ending in each run, so it is masked before comparing.
    EXPECT_EQ(support::maskTempNames(readFile(log), tmp + "/tavrin-node-"), c.log);
  }
}

TEST_F(NodeInstall, AsRootTheUnpackedFilesBelongToRootWithoutTheArchivesOwnerOrModes) {
  // Only root can give files to another owner, and GNU tar restores owners and exact modes by
  // default for root alone.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  // An archive as a stranger could craft it: owned by another uid, a setuid
  // program, a world-writable directory.
  const std::string stage = root / "stage", top = stage + "/" + support::buildTarget().nodeTop;
  writeFile(top + "/bin/node", "#!/bin/sh\necho v22.13.1\n");
  writeFile(top + "/lib/open/file", "x\n");
  ASSERT_EQ(::chmod((top + "/bin/node").c_str(), 04755), 0);
  ASSERT_EQ(::chmod((top + "/lib/open").c_str(), 0777), 0);
  const std::string archive = root / ("crafted/" + kArchiveName);
  // tar does not create the directory its output file goes into.
  std::filesystem::create_directories(root / "crafted");
  auto packed =
      support::run("/usr/bin/tar", {.args = {"--owner=12345", "--group=12345", "-cJf", archive,
                                             "-C", stage, support::buildTarget().nodeTop},
                                    .env = {{"PATH", "/usr/bin:/bin"}}});
  ASSERT_EQ(packed.status, 0) << packed.err;

  std::string out;
  platform::Error e;
  {
    // Fixes the result whatever umask the tests were started with: without the archive's exact
    // modes, 0777 becomes 0777 & ~022 = 0755.
    support::UmaskGuard mask(022);
    e = install(closedMirrors(), "", archive, out);
  }
  ASSERT_FALSE(e) << e.message() << "\n" << out;

  struct Case {
    std::string path;
    mode_t mode;
  } cases[] = {
      {binDir() + "/node", 0755},
      {installDir() + "/lib/open", 0755},
      {installDir() + "/lib/open/file", 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    struct stat st;
    ASSERT_EQ(::lstat(c.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "not the archive's uid 12345";
    EXPECT_EQ(st.st_gid, 0u);
    // The mask 07777 takes in the setuid bit, so an unpacked 04755 would not pass for 0755.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

TEST_F(NodeInstall, SignalsWhileTarRunsEndTarAndStillRemoveTheDownload) {
  std::string archive = makeArchive(root / "fixture");
  const std::string digest = support::sha256OfFile(archive);
  // Files carry the news between the processes: tar's pid, the signal it caught, and the error the
  // child's installer returned.
  const std::string pidFile = root / "tar.pid", got = root / "tar.got", result = root / "result";
  // A tar that takes its time, and says which signal it was sent.
  tools.add("tar", "trap 'echo TERM >> \"" + got + "\"; exit 1' TERM\necho $$ > \"" + pidFile +
                       "\"\nwhile :; do /bin/sleep 0.05; done\n");
  struct Case {
    const char* name;
    // In the first case tar gets SIGINT from the group itself. The installer does not die of it:
    // it waits for tar, cleans up and returns the error.
    bool toTheGroup;  // as Ctrl-C on a terminal: the installer and tar alike
    int sig;
    // SIGTERM reaches the installer alone. It passes the signal on, removes the download and then
    // ends by the same signal, so a caller sees how it died.
    int endedBy;  // 0: the installer returns its error
    std::string tarGot;
  } cases[] = {
      {"Ctrl-C ends tar, the step fails as usual", true, SIGINT, 0, ""},
      {"SIGTERM is passed on to tar, then ends the installer", false, SIGTERM, SIGTERM, "TERM\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(pidFile.c_str());
    ::unlink(got.c_str());
    // The child is forked before the server starts its threads, and learns
    // its address through a pipe: a child forked beside running threads
    // inherits any lock one of them held (the sanitizer's allocator's, say)
    // and may wait on it for ever.
    int addressPipe[2];
    ASSERT_EQ(::pipe(addressPipe), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(addressPipe[1]);
      std::string base;
      char buf[256];
      // Reads until the end of the pipe, which comes only when all write ends are closed. That is
      // why the child closes its own copy above and the parent closes the other after writing.
      for (ssize_t n; (n = ::read(addressPipe[0], buf, sizeof buf)) > 0;)
        base.append(buf, static_cast<size_t>(n));
      const mirror::Mirrors m = ArchiveServer::mirrorsAt(base);
      // The installer's side, in a process group of its own, its lines
      // kept out of the test's output.
      ::setpgid(0, 0);
      ::dup2(::open("/dev/null", O_WRONLY | O_CLOEXEC), STDOUT_FILENO);
      installer::NodePathEntry e = installer::installNodeWith(m, ctx, kNodeVersion, digest, {});
      // Written to a file because the parent cannot see the child's variables. In the SIGTERM case
      // this line is not reached.
      support::writeFile(result, e ? "ok" : e.error().message());
      ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    ::close(addressPipe[0]);
    ArchiveServer server(readFile(archive));
    const std::string base = server.url("");
    EXPECT_EQ(::write(addressPipe[1], base.data(), base.size()), static_cast<ssize_t>(base.size()));
    ::close(addressPipe[1]);
    // Waits at most 400 * 25 ms = 10 s. The pid file shows that tar is running, so the signal does
    // not arrive during the download.
    for (int i = 0; i < 400 && support::readFile(pidFile).empty(); ++i) ::usleep(25000);
    ASSERT_FALSE(support::readFile(pidFile).empty()) << "tar never ran";
    // The single entry is the private directory, which proves that the check for an empty
    // directory below has something to show.
    ASSERT_EQ(entries(tmp).size(), 1u) << "the download directory is there meanwhile";
    ::kill(c.toTheGroup ? -pid : pid, c.sig);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    if (c.endedBy != 0) {
      // The child must have died of the signal itself; an ordinary exit with an error code does
      // not count.
      EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.endedBy) << "status " << st;
    } else {
      EXPECT_TRUE(WIFEXITED(st)) << "status " << st;
      EXPECT_EQ(readFile(result), "解压 Node.js 失败: signal: interrupt");
    }
    // Empty for Ctrl-C: the trap covers TERM alone, so text here would mean that the installer had
    // sent a SIGTERM as well.
    EXPECT_EQ(readFile(got), c.tarGot);
    EXPECT_TRUE(entries(tmp).empty()) << "the download directory is removed";
    const std::string tarPid = readFile(pidFile);
    // stoi stops at the line feed that echo wrote behind the number.
    const pid_t tarId = std::stoi(tarPid);
    // Signal 0 is not delivered and only tests whether the process exists. An ended process that
    // nobody has waited for still exists, so this also asks that tar was reaped.
    EXPECT_NE(::kill(tarId, 0), 0) << "tar is gone";
    ::kill(tarId, SIGKILL);  // left behind only when the test fails
    ::unlink(result.c_str());
  }
}

}  // namespace
