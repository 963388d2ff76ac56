// appendToExisting on file systems that refuse part or all of the write:
// the file ends as it was or with the whole text, never with a piece of it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>

#include "platform/files.h"
#include "support/harness.h"
#include "support/mounts.h"

namespace {

using support::readFile;
using support::writeFile;

TEST(AppendToExisting, LeavesTheFileAsItWasWhenOnlyPartOfTheTextFits) {
  const std::string line = "\nexport PATH=\"/home/u/.local/nodejs/bin:$PATH\"\n";
  struct Case {
    const char* name;
    size_t room;  // bytes the file may grow by before the system refuses
    std::string error;
  } cases[] = {
      {"a disk with room for a few bytes", 10, "No space left on device"},
      {"a disk with no room at all", 0, "No space left on device"},
      {"a file size limit in the middle of the text", 7, "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir tmp;
    const std::string dir = tmp / "home";
    const std::string original(4096 - c.room, 'x');
    const bool limit = std::string(c.error) == "File too large";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    int status = support::inPrivateMounts([&] {
      // A tmpfs of one page is full once the file holds 4096 bytes.
      if (!limit && !support::mountTmpfs(dir, 4096)) return 120;
      writeFile(dir + "/.bashrc", original);
      if (limit) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit fsize {
          4096, 4096
        };
        ::setrlimit(RLIMIT_FSIZE, &fsize);
      }
      platform::Error e = platform::appendToExisting(dir + "/.bashrc", line);
      if (!e) return 1;
      if (e.message() != "write " + dir + "/.bashrc: " + c.error) return 2;
      if (readFile(dir + "/.bashrc") != original) return 3;
      return 0;
    });
    EXPECT_EQ(status, 0) << "1: no error, 2: another error, 3: the file changed";
  }
}

TEST(AppendToExisting, ReportsAReadOnlyFileSystemAndWritesNothing) {
  support::TempDir tmp;
  const std::string dir = tmp / "home";
  writeFile(dir + "/.bashrc", "# mine\n");
  int status = support::inPrivateMounts([&] {
    if (!support::remountReadOnly(dir)) return 120;
    platform::Error e = platform::appendToExisting(dir + "/.bashrc", "\nline\n");
    if (e.message() != "open " + dir + "/.bashrc: Read-only file system") return 1;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readFile(dir + "/.bashrc"), "# mine\n");
}

}  // namespace
