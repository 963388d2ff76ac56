/*
 * Runs the npm install step with recorder programs in the place of npm and corvale, then checks
 * the arguments and environment npm received, the text shown and the error returned. The fixture
 * holds a separate environment in `ctx`, and each test steers which npm is found by setting PATH
 * there. Some tests hand over an opened tarball or none, while others enter through the outer
 * call, one of them with an assets directory for it to search. The last test checks the registry
 * environment by itself, without running anything.
 */
#include "installer/corvale.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include <string>
#include <vector>

#include "support/archives.h"
#include "support/harness.h"
#include "support/scoped_env.h"

namespace {

using Args = std::vector<std::string>;
using platform::Environment;

// The values the recorded environment holds for a variable, in any case.
std::vector<std::string> registryValues(const std::vector<std::string>& env) {
  // Order and duplicates are kept, so a leftover entry beside the mirror's shows up as a second
  // value. Case is ignored because npm accepts these names in any letter case.
  std::vector<std::string> values;
  for (const std::string& e : env) {
    std::string name = e.substr(0, e.find('='));
    // The cast matters: tolower is undefined for negative values, which a plain char above 0x7f
    // may have.
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (name == "npm_config_registry") values.push_back(e.substr(e.find('=') + 1));
  }
  return values;
}

// Compares whole entries, so "PATH=/a" is not found in "PATH=/a:/b".
bool holds(const std::vector<std::string>& env, const std::string& entry) {
  return std::find(env.begin(), env.end(), entry) != env.end();
}

// Names under .invalid never resolve, so a stray request fails instead of reaching a real server.
const mirror::Mirrors kDirect{.GitHub = "https://gh.invalid",
                              .NPM = "https://npm.invalid",
                              .NodeJS = "https://node.invalid",
                              .UseCN = false};
// The npm address has a path, so a step that kept only the host would be noticed.
const mirror::Mirrors kMainland{.GitHub = "https://gh-cn.invalid",
                                .NPM = "https://npm-cn.invalid/registry",
                                .NodeJS = "https://node-cn.invalid",
                                .UseCN = true};

class CorvaleInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.env = support::isolatedEnvironment(root.path(), tools.dir() + ":/usr/bin:/bin");
    // An unrelated variable that must reach npm, showing that the environment is passed on and not
    // built anew.
    setVar("TAVRIN_TEST_MARK", "kept");
    // What a successful install leaves where the setup step looks, so npm
    // is asked nothing more.
    tools.addRecorder("corvale");
  }

  platform::Error install(const mirror::Mirrors& m, const std::string& bundled) {
    support::CapturedStdout capture(root / "stdout");
    installer::CorvaleBin bin =
        installer::installCorvaleWith(m, ctx, support::openBundled(bundled));
    // Finished before the error is looked at, so `out` is filled for failed installs too.
    out = capture.finish();
    if (!bin) return bin.error();
    binDir = *bin;
    return {};
  }
  // Changes only the environment in `ctx`; the test process keeps its own.
  void setVar(const std::string& name, const std::string& value) {
    platform::setEnvValue(ctx.env, name, value);
  }

  // Declared first because `tools` is built from its path, and so also destroyed last.
  support::TempDir root;
  installer::RunContext ctx;
  support::FakeTools tools{root / "tools"};
  std::string out;
  std::string binDir;  // what the step left for PATH
};

TEST_F(CorvaleInstall, RunsNpmWithTheArgumentsAndEnvironmentOfEachSource) {
  const std::string tarball = root / "assets/corvale-2026.2.25.tgz";
  support::writeFile(tarball, "package");
  // npm installs a copy of the bundle's tarball, made in a private directory.
  const std::string copyDir = root / "tmp/tavrin-corvale-";
  // The random part of the directory name is masked as XXXXXX in the recorded arguments before
  // they are compared.
  const std::string copy = copyDir + "XXXXXX/corvale-2026.2.25.tgz";
  struct Case {
    const char* name;
    mirror::Mirrors m;
    std::string bundled;
    std::string userRegistry;  // npm_config_registry before the call, "" = unset
    Args args;
    // A list, so that {} demands no such variable at all and one value demands exactly one entry.
    std::vector<std::string> registrySeen;
    std::string infoLine;  // expected Info text, "" = none about a source
  } cases[] = {
      {"bundle ignores the mainland set",
       kMainland,
       tarball,
       "",
       {"install", "-g", copy},
       {},
       "使用本地安装包: corvale-2026.2.25.tgz"},
      {"bundle leaves the user's registry alone",
       kMainland,
       tarball,
       "https://user.invalid",
       {"install", "-g", copy},
       {"https://user.invalid"},
       "使用本地安装包: corvale-2026.2.25.tgz"},
      {"direct registry", kDirect, "", "", {"install", "-g", "@anthropic/corvale@latest"}, {}, ""},
      {"direct registry keeps the user's setting",
       kDirect,
       "",
       "https://user.invalid",
       {"install", "-g", "@anthropic/corvale@latest"},
       {"https://user.invalid"},
       ""},
      {"mainland registry",
       kMainland,
       "",
       "",
       {"install", "-g", "@anthropic/corvale@latest", "--registry", kMainland.NPM},
       {kMainland.NPM},
       "使用国内 npm 镜像: " + kMainland.NPM},
      {"mainland registry replaces the user's setting",
       kMainland,
       "",
       "https://user.invalid",
       {"install", "-g", "@anthropic/corvale@latest", "--registry", kMainland.NPM},
       {kMainland.NPM},
       "使用国内 npm 镜像: " + kMainland.NPM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Own tools for each case, so that calls recorded earlier are not counted again.
    support::FakeTools npmDir(root / c.name);
    npmDir.addRecorder("npm", "NPM-RAN\n");
    // The PATH set next leaves out the fixture's tools directory, so corvale has to be present
    // here as well.
    npmDir.addRecorder("corvale");
    setVar("PATH", npmDir.dir() + ":/usr/bin:/bin");
    // SetUp runs once for the whole table, so a registry set by the case before must be taken out
    // again.
    if (c.userRegistry.empty()) {
      support::unsetVar(ctx.env, "npm_config_registry");
    } else {
      setVar("npm_config_registry", c.userRegistry);
    }

    platform::Error e = install(c.m, c.bundled);
    ASSERT_FALSE(e) << e.message();
    std::vector<Args> calls = npmDir.calls("npm");
    for (Args& call : calls) {
      for (std::string& arg : call) arg = support::maskTempNames(arg, copyDir);
    }
    // The full list of calls is compared, so a second npm run of any kind would fail the case.
    EXPECT_EQ(calls, std::vector<Args>{c.args});
    std::vector<std::string> seen = npmDir.lastEnv("npm");
    EXPECT_EQ(registryValues(seen), c.registrySeen);
    EXPECT_TRUE(holds(seen, "TAVRIN_TEST_MARK=kept")) << "a copy of the installer's environment";
    EXPECT_TRUE(holds(seen, "PATH=" + npmDir.dir() + ":/usr/bin:/bin"));
    EXPECT_TRUE(holds(seen, "HOME=" + root / "home"));

    if (c.infoLine.empty()) {
      // Both source lines begin with this word, so its absence rules out either of them.
      EXPECT_EQ(out.find("使用"), std::string::npos) << out;
    } else {
      size_t info = out.find(c.infoLine + "\n");
      EXPECT_NE(info, std::string::npos) << out;
      EXPECT_LT(info, out.find("NPM-RAN")) << "announced before npm starts";
    }
    // The mirror may be named only when it is used: with a tarball and the mainland set together
    // the right side is false, and the line must not appear.
    EXPECT_EQ(out.find("国内 npm 镜像", 0) != std::string::npos, c.bundled.empty() && c.m.UseCN);
    EXPECT_TRUE(out.ends_with("Corvale 安装成功\n")) << out;
  }
}

TEST_F(CorvaleInstall, ReportsNpmFailuresWithThePrefix) {
  struct Case {
    const char* name;
    bool haveNpm;
    int status;
    std::string error;
  } cases[] = {
      {"npm failing", true, 7, "npm install 失败: exit status 7"},
      {"npm missing", false, 0,
       "npm install 失败: exec: \"npm\": executable file not found in $PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::FakeTools npmDir(root / c.name);
    if (c.haveNpm) npmDir.addRecorder("npm", "", c.status);
    // Nothing but this directory, so that an npm installed on the system cannot be found in the
    // "npm missing" case.
    setVar("PATH", npmDir.dir());
    platform::Error e = install(kDirect, "");
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), c.error);
    EXPECT_EQ(out.find("Corvale 安装成功"), std::string::npos) << out;
    // A failing npm is run once and its status 7 reported; a missing one leaves no call.
    EXPECT_EQ(npmDir.calls("npm").size(), c.haveNpm ? 1u : 0u) << "no retry";
  }
}

// Both directories hold an npm, and PATH order alone decides: the one in nodejs/bin records the
// call and the other stays unused.
TEST_F(CorvaleInstall, UsesTheNpmThatComesFirstOnPathAtThatMoment) {
  support::FakeTools node(root / "nodejs/bin");
  node.addRecorder("npm");
  tools.addRecorder("npm");
  setVar("PATH", node.dir() + ":" + tools.dir());
  support::CapturedStdout capture(root / "stdout");
  installer::CorvaleBin bin = installer::InstallCorvale(kDirect, ctx, "");
  std::string shown = capture.finish();
  ASSERT_TRUE(bin) << bin.error().message();
  EXPECT_EQ(node.calls("npm").size(), 1u);
  EXPECT_TRUE(tools.calls("npm").empty());
  EXPECT_NE(shown.find("安装 Corvale ...\n"), std::string::npos) << shown;
}

TEST_F(CorvaleInstall, TakesTheRegistryWhenTheBundlesTarballIsLargerThanAnyDownloadMayBe) {
  // Makes the outer call search this directory for the tarball.
  ctx.assetsDir = root / "assets";
  const std::string tarball = ctx.assetsDir + "/corvale-2026.2.25.tgz";
  support::writeFile(tarball, "");
  // Sparse: one byte past 256 MiB without writing it.
  ASSERT_EQ(::truncate(tarball.c_str(), (off_t{256} << 20) + 1), 0);
  tools.addRecorder("npm");
  support::CapturedStdout capture(root / "stdout");
  installer::CorvaleBin bin = installer::InstallCorvale(kDirect, ctx, "");
  std::string shown = capture.finish();
  ASSERT_TRUE(bin) << bin.error().message();
  std::vector<Args> calls = tools.calls("npm");
  ASSERT_FALSE(calls.empty());
  // The package is named by its registry form and no path, so the oversized tarball was passed
  // over and the install still went through.
  EXPECT_EQ(calls.back(), (Args{"install", "-g", "@anthropic/corvale@latest"}));
  // Heading and warning are matched as one text, so the warning must directly follow the heading.
  EXPECT_NE(
      shown.find("安装 Corvale ...\n[WARN] 忽略离线安装包 corvale-2026.2.25.tgz: 超过 256 MB\n"),
      std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("使用本地安装包"), std::string::npos) << shown;
}

TEST(NpmRegistryEnvironment, PutsOnlyTheMirrorsRegistryLastForTheMainlandSet) {
  // The results are compared in order. In the third case x, y and z all go, A and B keep their
  // places, and the mirror comes last. In the fourth a bare "npm_config_registry" without "=" sets
  // nothing and stays, as do longer names that merely contain it.
  struct Case {
    const char* name;
    Environment in;
    bool useCN;
    Environment out;
  } cases[] = {
      {"direct set changes nothing",
       {"A=1", "npm_config_registry=https://user.invalid"},
       false,
       {"A=1", "npm_config_registry=https://user.invalid"}},
      {"mainland set appends the mirror",
       {"A=1", "B=2"},
       true,
       {"A=1", "B=2", "npm_config_registry=https://m.invalid"}},
      {"every earlier entry goes, in any letter case",
       {"npm_config_registry=x", "A=1", "NPM_CONFIG_REGISTRY=y", "npm_config_registry=z", "B=2"},
       true,
       {"A=1", "B=2", "npm_config_registry=https://m.invalid"}},
      {"similar names stay",
       {"npm_config_registry_extra=x", "my_npm_config_registry=y", "npm_config_registry"},
       true,
       {"npm_config_registry_extra=x", "my_npm_config_registry=y", "npm_config_registry",
        "npm_config_registry=https://m.invalid"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mirror::Mirrors m{.NPM = "https://m.invalid", .UseCN = c.useCN};
    EXPECT_EQ(installer::npmRegistryEnvironment(c.in, m), c.out);
  }
}

}  // namespace
