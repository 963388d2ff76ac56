/*
 * Checks, with fixed inputs and no network, the arithmetic that decides how a download is spread
 * over connections. The decisions follow a download's course: a rate is read from recent progress,
 * the rest is split if one connection would take too long, and later an open range is halved or
 * fetched a second time. Apart from the rate reader, which keeps the points added to it, the
 * functions get their whole state as arguments, so table rows are independent there. Ranges are
 * half-open byte offsets, and a victim or a raced range is named by its index in the list passed
 * in.
 */
#include "download/split.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::chrono_literals;

namespace {

// 64-bit, so that sizes computed from it don't overflow an int.
constexpr int64_t MiB = int64_t{1} << 20;

}  // namespace

TEST(ConnectionsFor, SplitsOnlyARestThatServesRangesAndWouldTakeLongOnOneConnection) {
  // Spelled out rather than taken from the defaults, so retuning those leaves the cases below
  // valid. With 2 MiB per connection, the cap of 8 takes hold once 16 MiB or more are left.
  const downloader::SplitRule rule{.look = 1500ms,
                                   .worth = 15s,
                                   .maxConnections = 8,
                                   .bytesPerConnection = 2 * MiB,
                                   .minSteal = 1 * MiB};
  struct Case {
    const char* name;
    // In order: whether ranges are served, bytes left, bytes received late, length of the look,
    // and the window those late bytes took. The estimate is bytes left * window / late bytes: 20
    // MiB left with 1 MiB in 750 ms gives exactly 15 s, which does not split.
    downloader::FirstLook look;
    int want;
  };
  // The rate is what arrived in the second half of the look (`window`).
  const Case cases[] = {
      {"cubic on a lossy link: 150 KiB late in the look, 29 MiB to go",
       {true, 29 * MiB, 150 << 10, 1500ms, 750ms},
       8},
      {"no ranges, however slow", {false, 29 * MiB, 150 << 10, 1500ms, 750ms}, 1},
      {"the look is not over", {true, 29 * MiB, 150 << 10, 1499ms, 749ms}, 1},
      {"clean link: the rest is under the worth", {true, 18 * MiB, 6 * MiB, 1500ms, 750ms}, 1},
      {"bbr on a lossy 20 Mbit/s link fills it alone: 28 MiB at 2.3 MB/s",
       {true, 28 * MiB, 1725 * 1000, 1500ms, 750ms},
       1},
      {"a fast startup does not hide a slow late look: 4 MiB in all, 100 KiB late",
       {true, 26 * MiB, 100 << 10, 1500ms, 750ms},
       8},
      {"exactly the worth is not longer than it", {true, 20 * MiB, 1 * MiB, 1500ms, 750ms}, 1},
      {"just over the worth", {true, 20 * MiB + 1, 1 * MiB, 1500ms, 750ms}, 8},
      {"nothing received late: the rest takes forever", {true, 29 * MiB, 0, 3000ms, 1500ms}, 8},
      {"one per 2 MiB of the rest: 7 MiB gives 3", {true, 7 * MiB, 10 << 10, 2000ms, 1000ms}, 3},
      {"under 4 MiB left: one connection keeps it",
       {true, 4 * MiB - 1, 10 << 10, 2000ms, 1000ms},
       1},
      {"nothing left", {true, 0, 30 * MiB, 2000ms, 1000ms}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(downloader::connectionsFor(c.look, rule), c.want);
  }

  // Each value of the rule decides: the cubic case above under rules that
  // differ from it in one value.
  struct Other {
    const char* name;
    downloader::SplitRule rule;
    int want;
  };
  // 150 KiB in 750 ms is 200 KiB/s, so 29 MiB take about 148 s. That lies just under the 150 s
  // worth set below.
  const downloader::FirstLook cubic{true, 29 * MiB, 150 << 10, 1500ms, 750ms};
  Other others[] = {{"a longer look is not over", rule, 1},
                    {"a worth above the rest's 148 s", rule, 1},
                    {"4 at most", rule, 4},
                    {"one per 8 MiB", rule, 3}};
  // The changes go by index, so they must stay in step with the order of the rows above.
  others[0].rule.look = 2000ms;
  others[1].rule.worth = 150s;
  others[2].rule.maxConnections = 4;
  others[3].rule.bytesPerConnection = 8 * MiB;
  for (const Other& o : others) {
    SCOPED_TRACE(o.name);
    EXPECT_EQ(downloader::connectionsFor(cubic, o.rule), o.want);
  }
}

TEST(SplitRule, HoldsTheProductsValuesByDefault) {
  // The values the download was measured with; a retuning changes them here.
  const downloader::SplitRule rule;
  EXPECT_EQ(rule.look, 1500ms);
  EXPECT_EQ(rule.worth, 15s);
  EXPECT_EQ(rule.maxConnections, 16);
  EXPECT_EQ(rule.bytesPerConnection, 2 * MiB);
  EXPECT_EQ(rule.minSteal, 128 * 1024);
}

TEST(RecentRate, ReadsTheLastSpanFromTheNewestPointAtOrBeforeIt) {
  using downloader::RecentRate;
  // Times are offsets from a fixed point, so the result does not depend on how fast the test runs.
  const RecentRate::Clock::time_point t0{};
  struct Step {
    int atMs;
    int64_t position;
    int64_t wantReceived;
    int wantWindowMs;
  };
  // A lossy link's first connection: 3 MiB of startup in the first second,
  // then 50 KiB every 250 ms. The span is 750 ms.
  const Step steps[] = {
      {0, 0, 0, 0},                    // one point: nothing to read yet
      {500, 2 * MiB, 2 * MiB, 500},    // early on, since the first point
      {1000, 3 * MiB, 3 * MiB, 1000},  // 500 ms is not yet 750 ms ago: 0 ms stays
      {1250, 3 * MiB + 50 * 1024, 1 * MiB + 50 * 1024, 750},     // 500 ms is exactly 750 ms ago
      {1500, 3 * MiB + 100 * 1024, 1 * MiB + 100 * 1024, 1000},  // 1000 ms is not: 500 ms stays
      {2000, 3 * MiB + 200 * 1024, 150 * 1024, 750},             // only the slow part is left
      {4000, 3 * MiB + 200 * 1024, 0, 2000},  // a gap: the last point before it stays
  };
  // One object lives through all steps: each expectation depends on the points added before it, so
  // the steps can't be reordered or run alone.
  RecentRate rate(750ms);
  EXPECT_EQ(rate.received(), 0);
  EXPECT_EQ(rate.window(), 0ms);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.atMs);
    rate.add(t0 + std::chrono::milliseconds(s.atMs), s.position);
    EXPECT_EQ(rate.received(), s.wantReceived);
    EXPECT_EQ(rate.window(), std::chrono::milliseconds(s.wantWindowMs));
  }
}

TEST(SplitStarts, SharesTheRestEvenlyFromWhereTheFirstConnectionStands) {
  struct Case {
    // A start is `from` plus whole shares of the rest, rounded down; the last range takes the
    // remainder. From 1 to 11 in 3, the starts are 1, 4 and 7.
    int64_t from, total;
    int n;
    std::vector<int64_t> want;
  };
  const Case cases[] = {
      {0, 100, 4, {0, 25, 50, 75}},
      {10, 100, 3, {10, 40, 70}},
      {1, 11, 3, {1, 4, 7}},  // 3, 3 and 4 bytes
      {0, 100, 1, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.total) + " in " +
                 std::to_string(c.n));
    EXPECT_EQ(downloader::splitStarts(c.from, c.total, c.n), c.want);
  }
}

TEST(StealFrom, TakesTheSecondHalfOfTheLargestOpenRangeWhenItIsWorthAConnection) {
  downloader::SplitRule rule;
  // The minimum applies to the victim's whole open range, not to the half taken: 1000 bytes open
  // are enough, though just 500 change hands.
  rule.minSteal = 1000;
  struct Case {
    const char* name;
    std::vector<downloader::OpenRange> open;
    // `from` is the midpoint, rounded down: 100 to 1101 is cut at 600, leaving the victim 500
    // bytes and giving away 501.
    std::optional<downloader::Steal> want;
  };
  const Case cases[] = {
      {"the largest", {{0, 1500}, {2000, 6000}, {7000, 8000}}, downloader::Steal{1, 4000}},
      {"an odd size leaves the victim the smaller half", {{100, 1101}}, downloader::Steal{0, 600}},
      {"the first of equal ones", {{0, 2000}, {3000, 5000}}, downloader::Steal{0, 1000}},
      {"under the minimum", {{0, 999}, {1000, 1500}}, std::nullopt},
      {"exactly the minimum", {{0, 1000}}, downloader::Steal{0, 500}},
      {"nothing open", {}, std::nullopt},
      {"a finished range is no victim", {{500, 500}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<downloader::Steal> got = downloader::stealFrom(c.open, rule);
    // Must be an ASSERT: it ends the test on a mismatch, before `c.want` could be dereferenced
    // while empty.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->victim, c.want->victim);
      EXPECT_EQ(got->from, c.want->from);
    }
  }
}

TEST(RaceFor, FetchesTheLargestRestThatOneConnectionBringsAloneAgain) {
  struct Case {
    const char* name;
    // The third value of a range counts the connections fetching it; a range with 2 is skipped
    // even when it is the largest.
    std::vector<downloader::OpenRange> open;
    // Index 0 is a valid answer, so having nothing to race needs the empty optional. Unlike a
    // steal, a race has no minimum size.
    std::optional<size_t> want;
  };
  const Case cases[] = {
      {"the one with most left", {{0, 100, 1}, {200, 900, 1}, {1000, 1300, 1}}, 1},
      {"one raced already is passed over", {{0, 100, 1}, {200, 900, 2}}, 0},
      {"the first of equal ones", {{0, 100, 1}, {200, 300, 1}}, 0},
      {"a single byte left is still raced", {{41, 42, 1}}, 0},
      {"every one raced already", {{0, 100, 2}, {200, 900, 2}}, std::nullopt},
      {"nothing left", {{100, 100, 1}}, std::nullopt},
      {"nothing open", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(downloader::raceFor(c.open), c.want);
  }
}
