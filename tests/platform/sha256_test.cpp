#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"

namespace {

TEST(Sha256File, GivesLowerCaseHexOfTheWholeContent) {
  support::TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    const char* digest;
  } cases[] = {
      {"empty file", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"short text", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Larger than one read buffer, so the digest spans several updates.
      {"a million bytes", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / "data";
    support::writeFile(path, c.content);
    auto digest = platform::sha256File(path);
    ASSERT_TRUE(digest.has_value()) << digest.error().message();
    EXPECT_EQ(*digest, c.digest);
  }
}

TEST(Sha256File, ReportsAFileThatCannotBeRead) {
  support::TempDir dir;
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing file", dir / "missing"},
      {"directory", dir.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto digest = platform::sha256File(c.path);
    ASSERT_FALSE(digest.has_value());
    EXPECT_NE(digest.error().message().find(c.path), std::string::npos) << digest.error().message();
  }
}

}  // namespace

TEST(Sha256, GivesTheSameDigestHoweverTheDataIsCut) {
  const std::string data(100000, 'a');
  support::TempDir dir;
  support::writeFile(dir / "data", data);
  const std::string want = *platform::sha256File(dir / "data");
  for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{32768}, data.size()}) {
    SCOPED_TRACE(piece);
    platform::Sha256 sha;
    for (size_t at = 0; at < data.size(); at += piece)
      sha.update(std::string_view(data).substr(at, piece));
    EXPECT_EQ(sha.hexDigest(), want);
  }
}
