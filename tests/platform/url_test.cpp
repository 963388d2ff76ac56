#include "platform/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(ParseUrlTarget, GivesLowerCaseSchemeAndHostAndTheEffectivePort) {
  struct Case {
    const char* url;
    std::optional<platform::UrlTarget> want;
  } cases[] = {
      {"HTTPS://Registry.Example.COM/Path?Q=1",
       platform::UrlTarget{"https", "registry.example.com", 443}},
      {"http://127.0.0.1/", platform::UrlTarget{"http", "127.0.0.1", 80}},
      {"http://127.0.0.1:8080/x", platform::UrlTarget{"http", "127.0.0.1", 8080}},
      {"https://[::1]:8443/", platform::UrlTarget{"https", "::1", 8443}},
      {"https://user:secret@host.test", platform::UrlTarget{"https", "host.test", 443}},
      {"ftp://host.test/file", platform::UrlTarget{"ftp", "host.test", 21}},
      {"", std::nullopt},
      {"registry.example.com", std::nullopt},
      {"https://", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::optional<platform::UrlTarget> got = platform::parseUrlTarget(c.url);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->scheme, c.want->scheme);
    EXPECT_EQ(got->host, c.want->host);
    EXPECT_EQ(got->port, c.want->port);
  }
}

TEST(ResolveLocation, ResolvesRelativeTargetsAgainstTheRequestedUrl) {
  const std::string base = "http://127.0.0.1:8080/dist/v22/index.html?x=1";
  struct Case {
    const char* location;
    const char* want;
  } cases[] = {
      {"node.tar.xz", "http://127.0.0.1:8080/dist/v22/node.tar.xz"},
      {"../v23/", "http://127.0.0.1:8080/dist/v23/"},
      {"/other", "http://127.0.0.1:8080/other"},
      {"//mirror.test/dist", "http://mirror.test/dist"},
      {"https://mirror.test:8443/a?b=c", "https://mirror.test:8443/a?b=c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    std::expected<std::string, std::string> got = platform::resolveLocation(base, c.location);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ResolveLocation, SaysWhichLocationCannotBeUsed) {
  std::expected<std::string, std::string> got =
      platform::resolveLocation("http://127.0.0.1:8080/a", "http://");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("failed to parse Location header \"http://\": "))
      << got.error();
}

}  // namespace
