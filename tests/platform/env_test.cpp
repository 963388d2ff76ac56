/*
 * Looks up and changes variables in an environment kept as a list of "NAME=value" strings, where
 * order matters and a name may occur twice.
 */
#include "platform/env.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using platform::Environment;

// An empty value and a missing variable are different results: "EMPTY=" gives an empty string, "A"
// gives none.
TEST(EnvValue, FindsTheFirstEntryOfExactlyThatName) {
  const Environment env = {"PATHX=no", "A", "PATH=/first", "EMPTY=", "PATH=/second", "path=/lower"};
  struct Case {
    const char* name;
    std::optional<std::string> want;
  } cases[] = {
      {"PATH", "/first"},     // a child's getenv takes the first
      {"EMPTY", ""},          // set, but empty
      {"A", std::nullopt},    // an entry without "=" names nothing
      {"PAT", std::nullopt},  // a prefix is no match
      {"path", "/lower"},     // letter case counts
      {"MISSING", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::envValue(env, c.name), c.want);
    // The lookup object must agree with the plain function on every row.
    EXPECT_EQ(platform::EnvLookup(env)(c.name), c.want);
  }
}

// Replacing the first entry is enough because envValue reads the first; later duplicates stay
// untouched.
TEST(SetEnvValue, ReplacesTheFirstEntryInPlaceOrAppends) {
  struct Case {
    const char* name;
    Environment before;
    Environment after;
  } cases[] = {
      {"replaced where it stands", {"A=1", "PATH=/old", "B=2"}, {"A=1", "PATH=/new", "B=2"}},
      {"only the first of two", {"PATH=/old", "PATH=/other"}, {"PATH=/new", "PATH=/other"}},
      {"appended when absent", {"A=1", "PATHX=/x"}, {"A=1", "PATHX=/x", "PATH=/new"}},
      {"into an empty environment", {}, {"PATH=/new"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy, since the call changes its argument.
    Environment env = c.before;
    platform::setEnvValue(env, "PATH", "/new");
    EXPECT_EQ(env, c.after);
  }
}

}  // namespace
