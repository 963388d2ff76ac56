#include <gtest/gtest.h>

#include "platform/files.h"

TEST(CleanPath, ResolvesDotsAndSeparatorsLexically) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},         {"/", "/"},        {"a//b/./c", "a/b/c"},
      {"/a/../..", "/"}, {"../x/..", ".."}, {"/a/b/../c/", "/a/c"},
      {"./", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(platform::cleanPath(c.in), c.out);
  }
}
