/*
 * Checks how a command name is turned into the path to run. The PATH entries are searched from
 * left to right: unusable candidates are passed over, an absolute match is returned, and a match
 * through a relative entry ends the search with an error. A name that contains a slash skips the
 * search. The last test takes PATH from a copy of the environment and then runs the tool it found.
 */
#include "platform/lookpath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/capture.h"
#include "support/harness.h"
#include "support/scoped_env.h"

namespace {

using support::ScopedCwd;

TEST(LookPath, TakesTheFirstExecutableFileAndRefusesRelativeMatches) {
  support::TempDir tmp;
  // Relative entries such as "." and "rel" are resolved against this tree, so the files below
  // decide whether they match.
  ScopedCwd cwd(tmp.path());
  const std::string t = tmp.path();
  support::writeFile(t + "/tool", "#!/bin/sh\n", 0755);  // reachable as "." or ""
  support::writeFile(t + "/rel/tool", "#!/bin/sh\n", 0755);
  support::writeFile(t + "/a/tool", "#!/bin/sh\n", 0755);
  support::writeFile(t + "/b/tool", "#!/bin/sh\n", 0755);
  support::writeFile(t + "/noexec/tool", "#!/bin/sh\n", 0644);
  ::mkdir((t + "/isdir").c_str(), 0755);
  ::mkdir((t + "/isdir/tool").c_str(), 0755);
  ::mkdir((t + "/empty").c_str(), 0755);

  const std::string notFound = "exec: \"tool\": executable file not found in $PATH";
  const std::string relative =
      "exec: \"tool\": cannot run executable found relative to current directory";
  // A relative match is an error, not a skip. With "/empty::/a" the first directory has no tool,
  // the empty entry finds the one in the current directory, and the search stops before it reaches
  // /a. A relative entry without the tool does not stop it.
  struct Case {
    const char* name;
    // Kept optional so that an unset PATH and an empty one are separate inputs, though both find
    // nothing.
    std::optional<std::string> path;
    std::string want;  // the path found, or the error text
  } cases[] = {
      {"unset PATH finds nothing", std::nullopt, notFound},
      {"empty PATH finds nothing, not even the current directory", "", notFound},
      {"first absolute match wins", t + "/empty:" + t + "/a:" + t + "/b", t + "/a/tool"},
      {"a trailing slash on the entry is kept tidy", t + "/b/", t + "/b/tool"},
      {"non-executable file is skipped", t + "/noexec:" + t + "/b", t + "/b/tool"},
      {"directory named like the command is skipped", t + "/isdir:" + t + "/b", t + "/b/tool"},
      {"only a non-executable file", t + "/noexec", notFound},
      {"only a directory of that name", t + "/isdir", notFound},
      {"missing directory", t + "/missing", notFound},
      {"dot entry is refused although a later one holds it", ".:" + t + "/a", relative},
      {"leading empty entry is the current directory", ":" + t + "/a", relative},
      {"empty entry in the middle", t + "/empty::" + t + "/a", relative},
      {"trailing empty entry", t + "/empty:", relative},
      {"relative directory entry", "rel:" + t + "/a", relative},
      {"absolute match before a relative entry wins", t + "/a:.", t + "/a/tool"},
      {"relative entry without the file is passed over", "empty:" + t + "/b", t + "/b/tool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = platform::lookPath("tool", c.path);
    EXPECT_EQ(got ? *got : got.error().message(), c.want);
  }
}

TEST(LookPath, UsesANameWithASlashAsItIs) {
  // None of these files is created here, so a success shows that the name is returned without
  // looking for the file.
  for (const char* name : {"./tool", "/no/such/tool", "sub/tool"}) {
    SCOPED_TRACE(name);
    auto got = platform::lookPath(name, "/usr/bin:/bin");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, name);
  }
}

TEST(LookPath, SeesThePathOfACopyOfTheProcessEnvironmentAsItIsNow) {
  support::TempDir tmp;
  support::FakeTools tools(tmp / "bin");
  tools.add("tavrin-probe-tool", "echo found\n");
  // Has to be set before currentEnvironment() is called, because that copy holds the values of the
  // moment.
  support::ScopedEnv path({{"PATH", tools.dir()}});
  auto got = platform::lookPath("tavrin-probe-tool", platform::currentEnvironment());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, tools.dir() + "/tavrin-probe-tool");

  // Passes the bare name and not the path found above, so runCapture has to locate the tool
  // itself.
  auto out = platform::runCapture({"tavrin-probe-tool", {}, platform::currentEnvironment()});
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(*out, "found\n");
}

}  // namespace
