#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/child.h"
#include "support/harness.h"
#include "support/mounts.h"

namespace {

using support::exists;
using support::inChild;
using support::readFile;
using support::TempDir;
using support::writeFile;

using support::isDir;
using support::modeOf;
using support::UmaskGuard;

TEST(MakeDirs, CreatesMissingParentsAndAcceptsAnExistingDirectory) {
  TempDir dir;
  UmaskGuard mask(022);
  std::string deep = dir / "a/b/c";
  ASSERT_FALSE(platform::makeDirs(deep, 0755)) << "first";
  EXPECT_TRUE(isDir(deep));
  EXPECT_EQ(modeOf(deep), 0755u);
  EXPECT_EQ(modeOf(dir / "a"), 0755u);
  EXPECT_FALSE(platform::makeDirs(deep, 0755)) << "second call on the same directory";
  EXPECT_FALSE(platform::makeDirs(dir / "a//b/./c/../c2", 0755));
  EXPECT_TRUE(isDir(dir / "a/b/c2"));
}

TEST(MakeDirs, FailsWhenSomethingOtherThanADirectoryIsInTheWay) {
  TempDir dir;
  writeFile(dir / "file", "x");
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"a file at the path", dir / "file"},
      {"a file as a parent", dir / "file/sub"},
      {"a dangling symlink at the path", dir / "dangling"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Error e = platform::makeDirs(c.path, 0755);
    EXPECT_TRUE(e);
    EXPECT_FALSE(isDir(c.path));
  }
  EXPECT_FALSE(exists(dir / "nowhere")) << "the symlink's target must not be created";
}

TEST(AppendToExisting, AppendsInOneWriteAndNeverCreates) {
  TempDir dir;
  std::string file = dir / ".bashrc";
  writeFile(file, "old", 0600);
  EXPECT_FALSE(platform::appendToExisting(file, "\nnew\n"));
  EXPECT_EQ(readFile(file), "old\nnew\n");
  EXPECT_EQ(modeOf(file), 0600u);

  std::string missing = dir / ".zshrc";
  platform::Error e = platform::appendToExisting(missing, "x");
  EXPECT_TRUE(e);
  EXPECT_NE(e.message().find(missing), std::string::npos) << e.message();
  EXPECT_FALSE(exists(missing));
}

// Things that exist at a path but are no regular file: reading one may never
// end, and opening a FIFO may wait for a peer that never comes.
struct Special {
  const char* name;
  std::string path;
};

std::vector<Special> makeSpecials(const TempDir& dir) {
  EXPECT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  EXPECT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
  EXPECT_EQ(::symlink((dir / "fifo").c_str(), (dir / "fifo-link").c_str()), 0);
  EXPECT_EQ(::mkdir((dir / "dir").c_str(), 0755), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sockPath = dir / "sock";
  EXPECT_LT(sockPath.size(), sizeof addr.sun_path);
  sockPath.copy(addr.sun_path, sizeof addr.sun_path - 1);
  EXPECT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);
  return {{"FIFO", dir / "fifo"},
          {"link to /dev/zero", dir / "zero"},
          {"link to a FIFO", dir / "fifo-link"},
          {"directory", dir / "dir"},
          {"socket", dir / "sock"},
          {"/dev/null itself", "/dev/null"}};
}

TEST(RegularFilesOnly, SpecialFilesAreNeitherReadNorWrittenNorWaitedFor) {
  TempDir dir;
  for (const Special& c : makeSpecials(dir)) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(platform::isRegularFile(c.path));
    // A child that a watchdog ends should it hang; it exits 0 on a refusal.
    EXPECT_EQ(inChild([&] { return platform::fileContains(c.path, "x").has_value() ? 1 : 0; }), 0)
        << "fileContains read it, or hung";
    EXPECT_EQ(inChild([&] { return platform::appendToExisting(c.path, "x") ? 0 : 1; }), 0)
        << "appendToExisting wrote to it, or hung";
  }
  writeFile(dir / "plain", "text");
  ASSERT_EQ(::symlink((dir / "plain").c_str(), (dir / "plain-link").c_str()), 0);
  EXPECT_TRUE(platform::isRegularFile(dir / "plain"));
  EXPECT_TRUE(platform::isRegularFile(dir / "plain-link")) << "a link to a file is that file";
  EXPECT_FALSE(platform::isRegularFile(dir / "missing"));
}

TEST(FileContains, FindsTheTextWhereverTheChunksOfTheReadCutIt) {
  // Every chunk size from one byte to past the end, so each match is cut
  // at every place once.
  const std::string needle = "export PATH=\"/h/bin:$PATH\"";
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"at the start", needle + "\nrest\n"},
      {"in the middle", "# mine\n" + needle + "\n# more\n"},
      {"at the very end without line feed", "alias x=y\n" + needle},
      {"only a prefix at the end", "alias x=y\n" + needle.substr(0, needle.size() - 1)},
      {"a near miss before the match", needle.substr(0, 10) + "\n" + needle},
      {"overlapping false starts", "exexport PATH=\"/h/bin:$PATexport PATH=\"/h/bin:$PATH\""},
      {"absent", "nothing here\n"},
      {"empty file", ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "f", c.content);
    const bool expected = c.content.find(needle) != std::string::npos;
    for (size_t chunk = 1; chunk <= c.content.size() + 1; ++chunk) {
      SCOPED_TRACE(chunk);
      auto found = platform::fileContains(dir / "f", needle, chunk);
      ASSERT_TRUE(found.has_value()) << found.error().message();
      ASSERT_EQ(*found, expected);
    }
  }
  EXPECT_FALSE(platform::fileContains(dir / "missing", needle).has_value());
}

TEST(RemoveTree, RemovesEverythingInsideWithoutFollowingSymlinks) {
  TempDir dir;
  std::string outside = dir / "outside";
  writeFile(outside + "/keep", "precious");
  std::string tree = dir / "tree";
  writeFile(tree + "/a/b/file", "x");
  writeFile(tree + "/top", "y", 0400);
  ASSERT_EQ(::symlink(outside.c_str(), (tree + "/a/link-to-dir").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/keep").c_str(), (tree + "/link-to-file").c_str()), 0);

  platform::removeTree(tree);
  EXPECT_FALSE(exists(tree));
  EXPECT_EQ(readFile(outside + "/keep"), "precious");

  // A symlink given as the tree itself: only the link goes.
  std::string link = dir / "link";
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  platform::removeTree(link);
  EXPECT_FALSE(exists(link));
  EXPECT_EQ(readFile(outside + "/keep"), "precious");

  platform::removeTree(dir / "never-existed");  // quietly nothing
}

TEST(CreateTruncate, TruncatesAFileButRefusesASymlinkWhenAskedNotToFollow) {
  TempDir dir;
  UmaskGuard mask(022);
  std::string fresh = dir / "fresh";
  {
    auto fd = platform::createTruncate(fresh, 0666);
    ASSERT_TRUE(fd.has_value()) << fd.error().message();
  }
  EXPECT_EQ(modeOf(fresh), 0644u);

  std::string existing = dir / "existing";
  writeFile(existing, "old content");
  {
    auto fd = platform::createTruncate(existing, 0666, true);
    ASSERT_TRUE(fd.has_value()) << fd.error().message();
  }
  EXPECT_EQ(readFile(existing), "");

  std::string target = dir / "target";
  writeFile(target, "victim");
  std::string link = dir / "planted";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  auto refused = platform::createTruncate(link, 0666, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find(link), std::string::npos) << refused.error().message();
  EXPECT_EQ(readFile(target), "victim");

  std::string dangling = dir / "dangling";
  ASSERT_EQ(::symlink((dir / "created-through-link").c_str(), dangling.c_str()), 0);
  EXPECT_FALSE(platform::createTruncate(dangling, 0666, true).has_value());
  EXPECT_FALSE(exists(dir / "created-through-link"));
}

// A source file of every byte value, open for reading.
platform::Fd openSource(const std::string& path, size_t size) {
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 % 251);
  writeFile(path, content);
  return platform::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

TEST(CopyToNewFile, CopiesEveryByteFromTheStartWhereverTheDescriptorStands) {
  TempDir dir;
  UmaskGuard mask(0);
  platform::Fd from = openSource(dir / "source", 200000);
  ASSERT_TRUE(from.valid());
  // Someone read part of it already: the copy still starts at the start,
  // and leaves the reader where it was.
  ASSERT_EQ(::lseek(from.get(), 12345, SEEK_SET), 12345);
  for (size_t chunk : {size_t{1} << 16, size_t{4093}, size_t{200000}, size_t{300000}}) {
    SCOPED_TRACE(chunk);
    const std::string dest = dir / ("copy-" + std::to_string(chunk));
    platform::Error e = platform::copyToNewFile(from, "source", 200000, dest, chunk);
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(readFile(dest), readFile(dir / "source"));
    EXPECT_EQ(modeOf(dest), 0600u) << "private even with an empty umask";
    EXPECT_EQ(::lseek(from.get(), 0, SEEK_CUR), 12345);
  }
}

TEST(CopyToNewFile, NeverWritesToOrThroughWhatIsAlreadyThere) {
  TempDir dir;
  platform::Fd from = openSource(dir / "source", 100);
  writeFile(dir / "victim", "the user's file");
  writeFile(dir / "existing", "was here");
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "planted").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "made-through-link").c_str(), (dir / "dangling").c_str()), 0);
  for (const char* name : {"existing", "planted", "dangling"}) {
    SCOPED_TRACE(name);
    platform::Error e = platform::copyToNewFile(from, "source", 100, dir / name);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e.message().starts_with("open " + dir / name + ": ")) << e.message();
  }
  EXPECT_EQ(readFile(dir / "existing"), "was here");
  EXPECT_EQ(readFile(dir / "victim"), "the user's file");
  EXPECT_FALSE(exists(dir / "made-through-link"));
}

TEST(CopyToNewFile, AFullDiskFailsWithItsReasonAndLeavesNoPartOfTheCopy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  TempDir dir;
  platform::Fd from = openSource(dir / "source", 1 << 20);
  ASSERT_TRUE(platform::makeDirs(dir / "small").ok());
  const std::string dest = dir / "small/copy";
  const int code = support::inPrivateMounts([&] {
    if (!support::mountTmpfs(dir / "small", 256 * 1024)) return 2;
    platform::Error e = platform::copyToNewFile(from, "source", 1 << 20, dest);
    if (e.message() != "write " + dest + ": No space left on device") return 3;
    return exists(dest) ? 4 : 0;
  });
  EXPECT_EQ(code, 0) << "2: no tmpfs, 3: another error or none, 4: the partial copy stayed";
}

}  // namespace
