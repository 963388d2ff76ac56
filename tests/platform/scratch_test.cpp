#include "platform/scratch.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/paths.h"
#include "support/harness.h"

namespace {

using support::isDir;
using support::modeOf;
using support::TempDir;
using support::UmaskGuard;

TEST(MakeTempDir, CreatesAFreshPrivateDirectoryInsideTheParent) {
  TempDir dir;
  UmaskGuard mask(0);
  auto a = platform::makeTempDir(dir.path(), "tavrin-node-");
  auto b = platform::makeTempDir(dir.path(), "tavrin-node-");
  ASSERT_TRUE(a.has_value()) << a.error().message();
  ASSERT_TRUE(b.has_value()) << b.error().message();
  EXPECT_NE(*a, *b);
  for (const std::string& p : {*a, *b}) {
    EXPECT_EQ(platform::dirName(p), dir.path());
    EXPECT_TRUE(p.starts_with(dir / "tavrin-node-")) << p;
    EXPECT_TRUE(isDir(p));
    EXPECT_EQ(modeOf(p), 0700u) << "private even with an empty umask";
  }

  auto missing = platform::makeTempDir(dir / "no/such", "x-");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find(dir / "no/such"), std::string::npos)
      << missing.error().message();
}

}  // namespace
