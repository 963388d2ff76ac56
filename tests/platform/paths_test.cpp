/*
 * Pins down path handling that works on the text alone: joining, taking the parent, making
 * absolute and cleaning. The tables concentrate on empty input, the root, doubled separators and
 * dot-dot, where the functions' answers differ. The absolute-path test builds its expectations
 * from the current directory and the other two helpers, so a fault in those can show up there too.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

TEST(JoinPath, SkipsEmptyElementsAndCleansTheResult) {
  struct Case {
    const char* name;
    std::initializer_list<std::string_view> elements;
    const char* out;
  } cases[] = {
      {"home and names", {"/home/u", ".local", "nodejs"}, "/home/u/.local/nodejs"},
      {"empty home stays relative", {"", ".local", "nodejs"}, ".local/nodejs"},
      {"all empty gives empty", {"", ""}, ""},
      {"trailing and doubled separators", {"/home/u/", "/.bashrc"}, "/home/u/.bashrc"},
      {"dot-dot resolved textually", {"/a/b", "../c"}, "/a/c"},
      {"relative home", {"rel/home", ".zshrc"}, "rel/home/.zshrc"},
      {"dots only", {".", "."}, "."},
  };
  // A leading slash in a later element doesn't restart at the root, so "/home/u/" and "/.bashrc"
  // stay joined. All-empty input gives "", whereas cleanPath turns "" into ".".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::joinPath(c.elements), c.out);
  }
}

TEST(DirName, DropsTheLastElement) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/b", "/a"}, {"/a", "/"}, {"b", "."}, {"a/b/", "a/b"}, {"/", "/"},
  };
  // A trailing slash counts as an empty last element: "a/b/" gives "a/b", not "a".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(platform::dirName(c.in), c.out);
  }
}

TEST(AbsolutePath, ResolvesRelativePathsAgainstTheCurrentDirectoryLexically) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  std::string here = cwd;
  EXPECT_EQ(platform::absolutePath(".local/nodejs"), platform::joinPath({here, ".local/nodejs"}));
  EXPECT_EQ(platform::absolutePath("a/../b"), platform::joinPath({here, "b"}));
  EXPECT_EQ(platform::absolutePath("/x/./y/../z"), "/x/z");
  EXPECT_EQ(platform::absolutePath(""), platform::cleanPath(here));
}

TEST(CleanPath, ResolvesDotsAndSeparatorsLexically) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},         {"/", "/"},        {"a//b/./c", "a/b/c"},
      {"/a/../..", "/"}, {"../x/..", ".."}, {"/a/b/../c/", "/a/c"},
      {"./", "."},
  };
  // Dot-dot at the root is dropped, but a leading one in a relative path has nothing to cancel and
  // stays: "../x/.." becomes "..".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(platform::cleanPath(c.in), c.out);
  }
}

}  // namespace
