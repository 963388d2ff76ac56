/*
 * Checks, over a table of colon-separated lists, when installer::pathListHolds counts a directory
 * as listed.
 */
#include "installer/profile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(PathListHolds, ComparesAbsoluteEntriesAfterCleaning) {
  struct Case {
    const char* name;
    // nullopt is a list that is not set, as opposed to one set to nothing; both hold nothing.
    std::optional<std::string> path;
    const char* dir;
    bool want;
  } cases[] = {
      {"unset", std::nullopt, "/a/bin", false},
      {"empty", "", "/a/bin", false},
      {"only entry", "/a/bin", "/a/bin", true},
      {"last entry", "/usr/bin:/a/bin", "/a/bin", true},
      {"first entry", "/a/bin:/usr/bin", "/a/bin", true},
      {"spelled otherwise", "/usr/bin:/a//bin/", "/a/bin", true},
      {"a prefix of an entry is not the entry", "/a/bin2:/a", "/a/bin", false},
      {"a relative entry holds nothing", "a/bin:.", "/a/bin", false},
      {"empty entries", "::/a/bin:", "/a/bin", true},
  };
  // Entries match whole: `/a//bin/` cleans to `/a/bin`, but neither `/a/bin2` nor `/a` does.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(installer::pathListHolds(c.path, c.dir), c.want);
  }
}

}  // namespace
