#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Sha256, GivesLowerCaseHexOfAllItWasGiven) {
  struct Case {
    const char* name;
    std::string content;
    const char* digest;
  } cases[] = {
      {"nothing", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"short text", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Larger than any read buffer of the program's.
      {"a million bytes", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Sha256 sha;
    sha.update(c.content);
    EXPECT_EQ(sha.hexDigest(), c.digest);
  }
}

}  // namespace

TEST(Sha256, GivesTheSameDigestHoweverTheDataIsCut) {
  const std::string data(100000, 'a');
  const std::string want = "6d1cf22d7cc09b085dfc25ee1a1f3ae0265804c607bc2074ad253bcc82fd81ee";
  for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{32768}, data.size()}) {
    SCOPED_TRACE(piece);
    platform::Sha256 sha;
    for (size_t at = 0; at < data.size(); at += piece)
      sha.update(std::string_view(data).substr(at, piece));
    EXPECT_EQ(sha.hexDigest(), want);
  }
}
