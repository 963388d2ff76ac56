#include "installer/assets.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "support/harness.h"

namespace {

constexpr const char* kNode = "node-v22.13.1-linux-x64.tar.xz";

// A copy of the probe program at `path`; it prints assetPath of its argument.
void placeProbe(const std::string& path) {
  support::writeFile(path, support::readFile(TAVRIN_ASSET_PROBE_PATH), 0755);
}

std::string lookUp(const std::string& program, const std::string& name) {
  support::RunResult r = support::run(program, {.args = {name}});
  EXPECT_EQ(r.status, 0) << r.err;
  if (r.out.ends_with("\n")) r.out.pop_back();
  return r.out;
}

std::string realPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? buf : path;
}

}  // namespace

TEST(AssetPath, FindsAnyEntryOfTheBundleBesideTheExecutable) {
  support::TempDir tmp;
  const std::string dir = realPath(tmp.path()) + "/app";
  placeProbe(dir + "/tavrin-installer");
  const std::string exe = dir + "/tavrin-installer";

  EXPECT_EQ(lookUp(exe, kNode), "") << "no assets directory";

  support::writeFile(dir + "/assets/unrelated.txt", "x");
  EXPECT_EQ(lookUp(exe, kNode), "") << "assets without the file";

  support::writeFile(dir + "/assets/" + kNode, "archive");
  support::writeFile(dir + "/assets/corvale-2026.2.25.tgz/inside", "a directory counts too");
  support::writeFile(dir + "/elsewhere.tgz", "target");
  ASSERT_EQ(::symlink((dir + "/elsewhere.tgz").c_str(), (dir + "/assets/linked.tgz").c_str()), 0);
  ASSERT_EQ(::symlink((dir + "/gone").c_str(), (dir + "/assets/dangling.tgz").c_str()), 0);

  struct Case {
    const char* name;
    std::string want;
  } cases[] = {
      {kNode, dir + "/assets/" + kNode},
      {"corvale-2026.2.25.tgz", dir + "/assets/corvale-2026.2.25.tgz"},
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
  support::writeFile(root + "/link/assets/corvale-2026.2.25.tgz", "beside the link only");
  ASSERT_EQ(::symlink((root + "/real/tavrin-installer").c_str(),
                      (root + "/link/tavrin-installer").c_str()),
            0);

  const std::string link = root + "/link/tavrin-installer";
  EXPECT_EQ(lookUp(link, kNode), root + "/real/assets/" + kNode);
  EXPECT_EQ(lookUp(link, "corvale-2026.2.25.tgz"), "");
}
