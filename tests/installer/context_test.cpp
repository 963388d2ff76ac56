/*
 * Checks that a run reads and changes the environment list held in its own context, not the
 * environment of the process. Each case builds a context from a short list, so the results do not
 * depend on the machine. Adding to PATH changes the context in place, while the home and temporary
 * directories are only read from it.
 */
#include "installer/context.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using installer::RunContext;

TEST(RunContext, PutsADirectoryFirstOnItsPathAndNowhereElse) {
  struct Case {
    const char* name;
    platform::Environment env;
    std::string path;  // PATH afterwards
  } cases[] = {
      {"before the old value", {"HOME=/h", "PATH=/usr/bin:/bin"}, "/n/bin:/usr/bin:/bin"},
      // The same text a shell's PATH="/n/bin:$PATH" gives; the empty entry
      // it leaves is refused by every lookup.
      {"unset", {"HOME=/h"}, "/n/bin:"},
      {"empty", {"PATH="}, "/n/bin:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the change and compared after it, to show that the process's own PATH is left
    // alone.
    const std::optional<std::string> processPath =
        platform::envValue(platform::currentEnvironment(), "PATH");
    RunContext ctx{.env = c.env};
    ctx.putFirstOnPath("/n/bin");
    EXPECT_EQ(ctx.var("PATH"), c.path);
    EXPECT_EQ(ctx.var("HOME"), platform::envValue(c.env, "HOME")) << "the rest stays";
    EXPECT_EQ(platform::envValue(platform::currentEnvironment(), "PATH"), processPath);
  }
}

TEST(RunContext, ReadsHomeAndTheTemporaryDirectoryAsTheStepsNeedThem) {
  // An empty TMPDIR counts as unset and gives /tmp; a missing HOME reads as an empty string, just
  // like an empty one.
  struct Case {
    const char* name;
    platform::Environment env;
    std::string home, tmp;
  } cases[] = {
      {"both set", {"HOME=/h", "TMPDIR=/t"}, "/h", "/t"},
      {"neither set", {}, "", "/tmp"},
      {"an empty TMPDIR", {"HOME=", "TMPDIR="}, "", "/tmp"},
      {"a relative home stays as it is", {"HOME=rel/h"}, "rel/h", "/tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunContext ctx{.env = c.env};
    EXPECT_EQ(ctx.home(), c.home);
    EXPECT_EQ(ctx.tmpDir(), c.tmp);
  }
}

}  // namespace
