/*
 * Feeds pairs of ETag and Last-Modified text to partValidator and compares both the returned text
 * and the flag that tells an ETag from a date. An empty value goes with a false flag, so a caller
 * sees one shape for "nothing usable".
 */
#include "download/request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PartValidator, TakesTheStrongEtagElseTheDateAndNeverAControlCharacter) {
  const std::string date = "Wed, 21 Oct 2026 07:28:00 GMT";
  struct Case {
    const char* name;
    // The NUL row gives its string an explicit length of 5; built from the bare literal it would
    // end at the NUL and test a shorter ETag.
    std::string etag, lastModified;
    downloader::Validator want;
  } cases[] = {
      {"a strong ETag", "\"abc\"", date, {"\"abc\"", true}},
      {"a weak ETag gives way to the date", "W/\"abc\"", date, {date, false}},
      {"no ETag", "", date, {date, false}},
      {"neither", "", "", {"", false}},
      {"a weak ETag and no date", "W/\"abc\"", "", {"", false}},
      {"a CR in the ETag would start a header", "\"a\"\rX-Injected: 1", date, {date, false}},
      {"a LF in the date", "", "Wed\nX-Injected: 1", {"", false}},
      {"a NUL", std::string("\"a\0b\"", 5), "", {"", false}},
      {"DEL", "\"a\x7f\"", "", {"", false}},
      {"a tab is a control character too", "\"a\tb\"", date, {date, false}},
      {"bytes past ASCII are the ETag's own", "\"\xc3\xa9\"", date, {"\"\xc3\xa9\"", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const downloader::Validator got = downloader::partValidator(c.etag, c.lastModified);
    EXPECT_EQ(got.value, c.want.value);
    EXPECT_EQ(got.isEtag, c.want.isEtag);
  }
}

}  // namespace
