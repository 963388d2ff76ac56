/*
 * Drives the number helpers through tables of inputs: the integer parser answers with a status and
 * a value, the float parser with an optional, and the formatter with a string. The parser tables
 * mix accepted spellings with near misses, so loosening a grammar fails a row. Formatting is
 * checked on chosen rounding cases and then against snprintf over a range of sizes. The tests
 * share no state, and the traces name the failing row.
 */
#include "platform/numbers.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cmath>
#include <limits>

namespace {

using platform::IntParse;

TEST(ParseInt, AcceptsOnlySignedAsciiDigitsWithinInt64) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  using S = IntParse::Status;
  struct Case {
    const char* in;
    S status;
    int64_t value;
  } cases[] = {
      {"2", S::Ok, 2},
      {"+2", S::Ok, 2},
      {"02", S::Ok, 2},
      {"-1", S::Ok, -1},
      {"0", S::Ok, 0},
      {"-0", S::Ok, 0},
      {"000000000000000000000000022", S::Ok, 22},
      {"9223372036854775807", S::Ok, kMax},
      {"-9223372036854775808", S::Ok, kMin},
      {"9223372036854775808", S::OutOfRange, kMax},
      {"+99999999999999999999999", S::OutOfRange, kMax},
      {"-9223372036854775809", S::OutOfRange, kMin},
      {"-99999999999999999999999", S::OutOfRange, kMin},
      {"", S::Invalid, 0},
      {"+", S::Invalid, 0},
      {"-", S::Invalid, 0},
      {"+-1", S::Invalid, 0},
      {"--1", S::Invalid, 0},
      {"2.0", S::Invalid, 0},
      {" 2", S::Invalid, 0},
      {"2 ", S::Invalid, 0},
      {"two", S::Invalid, 0},
      {"\uff12", S::Invalid, 0},  // a full-width digit two
      {"0x10", S::Invalid, 0},
      {"1e3", S::Invalid, 0},
      {"1_000", S::Invalid, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    IntParse r = platform::parseInt(c.in);
    EXPECT_EQ(r.status, c.status);
    // Invalid rows leave the value unchecked, but OutOfRange rows do not: 9223372036854775808 is
    // one past the maximum and must come back clamped to kMax, just as one below the minimum must
    // give kMin.
    if (c.status != S::Invalid) {
      EXPECT_EQ(r.value, c.value);
    }
  }
}

TEST(ParseFloat, ReadsDecimalNumbersAndNothingElse) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* in;
    std::optional<double> out;
  } cases[] = {
      {"51", 51.0},
      {"53.5", 53.5},
      {"+1.5", 1.5},
      {"-2", -2.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"007", 7.0},
      {"1e3", 1000.0},
      {"2.5E-1", 0.25},
      {"1e+2", 100.0},
      {"inf", kInf},
      {"-Infinity", -kInf},
      {"+INF", kInf},
      {"1e-400", 0.0},
      {"1e400", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1e", std::nullopt},
      {"1,5", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"53G", std::nullopt},
      {"0x10", std::nullopt},
      {"nan(1)", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // Overflow and underflow differ here: 1e400 must be refused although "inf" is accepted, while
    // 1e-400 quietly becomes 0.0.
    EXPECT_EQ(platform::parseFloat(c.in), c.out);
  }
  // NaN compares unequal to itself, so a table row for it could not pass the equality check above.
  std::optional<double> nan = platform::parseFloat("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(FormatFixed1, RoundsExactlyAsPrintfDoes) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {51, "51.0"},
      {0, "0.0"},
      {0.05, "0.1"},  // 0.05 is a little above
      {0.25, "0.2"},  // an exact tie goes to even
      {0.35, "0.3"},  // 0.35 is a little below
      {2.45, "2.5"},
      {-0.04, "-0.0"},
      {1048575.0 / 1048576.0, "1.0"},
      {123456.789, "123456.8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(platform::formatFixed1(c.in), c.out);
  }
  // Sizes in MB as the download line shows them, against the C library.
  for (long bytes = 0; bytes < 50L * 1048576; bytes += 104729) {
    // The step is odd and so shares no factor with 1048576, which keeps the fractions varied over
    // the 501 sizes tried. The first after zero is 104729 / 1048576, about 0.0999, giving "0.1".
    double mb = static_cast<double>(bytes) / 1048576.0;
    char want[64];
    snprintf(want, sizeof want, "%.1f", mb);
    ASSERT_EQ(platform::formatFixed1(mb), want) << bytes;
  }
}

}  // namespace
