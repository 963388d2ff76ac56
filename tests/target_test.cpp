#include "target.h"

#include <gtest/gtest.h>

#include "installer/node.h"
#include "mirror/mirror.h"
#include "support/target.h"

namespace {

// Every processor a release is built for has its archive in the table,
// whichever processor this test runs on. (Its digest is product.env's
// value, which a copy here would only restate.)
TEST(NodeBuilds, HoldTheOfficialArchiveOfEachReleasedProcessor) {
  struct Case {
    std::string_view archId;
    std::string_view nodeArch;
  } cases[] = {
      {"amd64", "x64"},
      {"arm64", "arm64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archId);
    const int i = target::nodeBuildIndex(c.archId);
    ASSERT_GE(i, 0);
    const target::NodeBuild& b = target::kNodeBuilds[i];
    EXPECT_EQ(b.nodeArch, c.nodeArch);
    EXPECT_EQ(b.sha256.size(), 64u);
  }
  EXPECT_EQ(target::nodeBuildIndex("riscv64"), -1);
  EXPECT_EQ(target::nodeBuildIndex(""), -1);
}

TEST(NodeBuilds, TheProgramFetchesAndChecksTheArchiveOfItsOwnProcessor) {
  EXPECT_EQ(mirror::nodeArchiveName(installer::kNodeVersion), support::buildTarget().nodeArchive);
  EXPECT_EQ(installer::kNodeArchiveSha256, support::buildTarget().nodeSha256);
}

}  // namespace
