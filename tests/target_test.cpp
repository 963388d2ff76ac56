#include "target.h"

#include <gtest/gtest.h>

#include "installer/node.h"
#include "mirror/mirror.h"
#include "support/target.h"

namespace {

// Every processor a release is built for has its archive and digest in the
// table, whichever processor this test runs on.
TEST(NodeBuilds, HoldTheOfficialArchiveOfEachReleasedProcessor) {
  struct Case {
    std::string_view archId;
    std::string_view nodeArch;
    std::string_view sha256;
  } cases[] = {
      {"amd64", "x64", "0d2a5af33c7deab5555c8309cd3f373446fe1526c1b95833935ab3f019733b3b"},
      {"arm64", "arm64", "0a237c413ccbab920640438bf6e1a32edb19845bdc21f0e1cd5b91545ce1c126"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archId);
    const target::NodeBuild* b = target::findNodeBuild(c.archId);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->nodeArch, c.nodeArch);
    EXPECT_EQ(b->sha256, c.sha256);
  }
  EXPECT_EQ(target::findNodeBuild("riscv64"), nullptr);
  EXPECT_EQ(target::findNodeBuild(""), nullptr);
}

TEST(NodeBuilds, TheProgramFetchesAndChecksTheArchiveOfItsOwnProcessor) {
  EXPECT_EQ(mirror::nodeArchiveName(installer::kNodeVersion), support::buildTarget().nodeArchive);
  EXPECT_EQ(installer::kNodeArchiveSha256, support::buildTarget().nodeSha256);
}

}  // namespace
