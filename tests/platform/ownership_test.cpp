/*
 * Exercises the two-step way of reading a file: inspectEntry looks at a name in a directory, and
 * openForReading later opens what was seen. The tests change the names between the two steps,
 * offer entries that aren't regular files, and repeat the steps as a user without permission. What
 * is opened must follow from the entry and not from the path as it stands by then. Cases that
 * could hang or need another user run through the child helpers and report back as exit codes.
 */
#include "platform/ownership.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/child.h"
#include "support/harness.h"
#include "support/mounts.h"

namespace {

using support::readFile;
using support::TempDir;
using support::writeFile;

// Stops at end of file or at the first read error alike, returning what had arrived by then; a
// failed read therefore shows up as a content mismatch in the caller.
std::string readAll(const platform::Fd& fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(InspectEntry, FollowsALinkToWhereItFinallyLeads) {
  TempDir tmp;
  char buf[PATH_MAX];
  // The expected targets are fully resolved paths, so the root must be too: a temporary directory
  // reached through a symlink would otherwise fail the comparisons.
  ASSERT_NE(::realpath(tmp.path().c_str(), buf), nullptr);
  const std::string root = buf;
  writeFile(root + "/files/f", "x");
  std::filesystem::create_directories(root + "/dir");
  struct Case {
    const char* name;
    std::string target;  // what the link says
    std::string leads;   // linkTarget
  } cases[] = {
      {"absolute", root + "/files/f", root + "/files/f"},
      {"relative to the link's directory", "../files/f", root + "/files/f"},
      {"through another link", "abs", root + "/files/f"},
      {"to a directory", "../files", root + "/files"},
      {"nowhere", "../files/missing", ""},
      {"round in a loop", "loop", ""},
  };
  // These two links must exist before the loop uses them. "abs" gives a second hop to files/f, and
  // "loop" names itself, so resolving it can't end.
  ASSERT_EQ(::symlink((root + "/files/f").c_str(), (root + "/dir/abs").c_str()), 0);
  ASSERT_EQ(::symlink("loop", (root + "/dir/loop").c_str()), 0);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "link" + std::to_string(n++);
    ASSERT_EQ(::symlink(c.target.c_str(), (root + "/dir/" + name).c_str()), 0);
    std::optional<platform::DirEntry> entry = platform::inspectEntry(root + "/dir", name);
    ASSERT_TRUE(entry.has_value());
    // The mode must be the link's own, even when the target exists. A link leading nowhere still
    // yields an entry, only with an empty linkTarget.
    EXPECT_TRUE(S_ISLNK(entry->entry.mode));
    EXPECT_EQ(entry->linkTarget, c.leads);
  }
}

TEST(OpenForReading, ReadsTheFileThatWasInspectedWhateverItsNameLeadsToSince) {
  // What someone who may rename entries does between the look and the read.
  const auto rename = [](const std::string& from, const std::string& to) {
    ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0) << from;
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& dir, const std::string& other)> change;
  } cases[] = {
      {"nothing changed", [](const std::string&, const std::string&) {}},
      {"the file replaced by another",
       [&](const std::string& dir, const std::string& other) {
         rename(dir + "/f", dir + "/old");
         rename(other + "/f", dir + "/f");
       }},
      {"the file replaced by a link to another",
       [&](const std::string& dir, const std::string& other) {
         rename(dir + "/f", dir + "/old");
         ASSERT_EQ(::symlink((other + "/f").c_str(), (dir + "/f").c_str()), 0);
       }},
      {"the directory swapped for another",
       [&](const std::string& dir, const std::string& other) {
         rename(dir, dir + ".old");
         rename(other, dir);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case renames things inside the tree, so each one starts from a new tree.
    TempDir tmp;
    const std::string dir = tmp / "dir", other = tmp / "other";
    writeFile(dir + "/f", "inspected");
    writeFile(other + "/f", "someone else's");
    std::optional<platform::DirEntry> entry = platform::inspectEntry(dir, "f");
    ASSERT_TRUE(entry.has_value());
    // From here on the path may mean something else. After the directory swap, for example, dir/f
    // holds "someone else's" and the inspected file lies in dir.old, yet the read below must still
    // return "inspected".
    c.change(dir, other);
    std::expected<platform::Fd, platform::Error> fd = platform::openForReading(*entry);
    ASSERT_TRUE(fd.has_value()) << fd.error().message();
    EXPECT_EQ(readAll(*fd), "inspected");
  }
}

TEST(OpenForReading, RefusesAnythingButARegularFileWithoutOpeningIt) {
  TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  std::filesystem::create_directories(tmp / "dir");
  writeFile(tmp / "file", "x");
  ASSERT_EQ(::symlink((tmp / "file").c_str(), (tmp / "link").c_str()), 0);
  // The link leads to a regular file and is refused all the same, because the entry describes the
  // link itself.
  for (const char* name : {"fifo", "dir", "link"}) {
    SCOPED_TRACE(name);
    std::optional<platform::DirEntry> entry = platform::inspectEntry(tmp.path(), name);
    ASSERT_TRUE(entry.has_value());
    // Opening a FIFO for reading waits for a writer: a watchdog ends the
    // child should it hang. It exits 0 on a refusal.
    EXPECT_EQ(
        support::inChild([&] { return platform::openForReading(*entry).has_value() ? 1 : 0; }), 0);
  }
}

TEST(OpenForReading, GivesTheSystemsReasonForAFileTheUserMayNotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  TempDir tmp;
  // The other user has to be able to pass through the directory; otherwise both files would be out
  // of reach and the modes given below would decide nothing.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  writeFile(tmp / "roots", "secret", 0600);
  writeFile(tmp / "open", "for all", 0644);
  const int code = support::asUser(12345, [&] {
    std::optional<platform::DirEntry> closed = platform::inspectEntry(tmp.path(), "roots");
    std::optional<platform::DirEntry> open = platform::inspectEntry(tmp.path(), "open");
    if (!closed || !open) return 2;  // looking at them needs no read permission
    std::expected<platform::Fd, platform::Error> refused = platform::openForReading(*closed);
    // The readable file is tried as well, so that a build refusing everything can't pass. The
    // message carries the system's reason but no file name.
    if (refused || refused.error().message() != "open: Permission denied") return 3;
    std::expected<platform::Fd, platform::Error> fd = platform::openForReading(*open);
    return fd && readAll(*fd) == "for all" ? 0 : 4;
  });
  EXPECT_EQ(code, 0) << "2: not inspected, 3: not refused as it should be, 4: not read";
}

}  // namespace
