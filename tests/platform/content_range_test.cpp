/*
 * Pins down which Content-Range header values are accepted, with one parser for a served range and
 * one for the "unsatisfied" form. Neither accepts the other's form, and a malformed value gives no
 * result instead of a partial one.
 */
#include "platform/content_range.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Both ends are inclusive, so in "bytes 0-10/10" the last byte lies outside the 10 that exist. An
// unknown length, written "*", is returned as -1. Numbers that overflow and signed numbers are
// refused.
TEST(ParseContentRange, ReadsOnlyAWellFormedByteRange) {
  using platform::ContentRange;
  struct Case {
    const char* value;
    std::optional<ContentRange> range;
  } cases[] = {
      {"bytes 0-9/10", ContentRange{0, 9, 10}},
      {"bytes 100-199/*", ContentRange{100, 199, -1}},
      {"Bytes 5-5/6", ContentRange{5, 5, 6}},
      {"  bytes  1-2/3 ", ContentRange{1, 2, 3}},
      {"bytes 0-268435455/268435456", ContentRange{0, 268435455, 268435456}},
      {"bytes */10", std::nullopt},
      {"items 0-9/10", std::nullopt},
      {"bytes 9-0/10", std::nullopt},
      {"bytes 0-10/10", std::nullopt},
      {"bytes 0-9/99999999999999999999999", std::nullopt},
      {"bytes -1-9/10", std::nullopt},
      {"bytes +1-9/10", std::nullopt},
      {"bytes 0-9", std::nullopt},
      {"bytes 0-9/10x", std::nullopt},
      {"bytes 0x1-9/10", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(platform::parseContentRange(c.value), c.range);
  }
}

// Here the length is the only information, so "*" in its place is refused, while zero is a valid
// length for an empty file.
TEST(ParseUnsatisfiedRange, ReadsTheWholeLengthOfAnUnsatisfiedRangeOnly) {
  struct Case {
    const char* value;
    std::optional<int64_t> total;
  } cases[] = {
      {"bytes */3000000", 3000000},
      {"Bytes */0", 0},
      {" bytes  */10 ", 10},
      {"bytes */*", std::nullopt},
      {"bytes */-1", std::nullopt},
      {"bytes */10x", std::nullopt},
      {"bytes */99999999999999999999999", std::nullopt},
      {"bytes 0-9/10", std::nullopt},
      {"items */10", std::nullopt},
      {"*/10", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(platform::parseUnsatisfiedRange(c.value), c.total);
  }
}

}  // namespace
