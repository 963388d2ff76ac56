/*
 * Does the arithmetic of splitting a download: whether to split, where the parts start, and what
 * an idle connection takes on next. RecentRate holds the only state, a sliding window whose bytes
 * and time are the kind of pair connectionsFor weighs.
 */
#include "download/split.h"

#include <algorithm>

namespace downloader {

int connectionsFor(const FirstLook& look, const SplitRule& rule) {
  if (!look.rangesServed || look.remaining <= 0 || look.elapsed < rule.look) return 1;
  // Rounds down: a rest of 5 MiB at 2 MiB each allows 2 connections, one of 3 MiB only 1.
  const int64_t byBytes = look.remaining / std::max<int64_t>(rule.bytesPerConnection, 1);
  const int n = static_cast<int>(std::min<int64_t>(rule.maxConnections, byBytes));
  if (n < 2) return 1;
  // The rest's time at the rate late in the look, compared without dividing:
  // a connection that has brought nothing would take forever.
  const int64_t ms = std::max<int64_t>(look.window.count(), 1);
  // With 60,000,000 bytes left, 3,000,000 received in 750 ms and `worth` at 15 s, both sides are
  // 45,000,000,000: exactly 15 s does not split.
  if (look.remaining * ms <= look.received * rule.worth.count()) return 1;
  return n;
}

// Times must not go backwards. With a span of 750 ms and points at 0, 400 and 800, adding 1200
// drops only the one at 0, so window() gives 800 ms.
void RecentRate::add(Clock::time_point at, int64_t position) {
  points_.push_back({at, position});
  while (points_.size() > 1 && points_[1].at <= at - span_) points_.pop_front();
}

int64_t RecentRate::received() const {
  return points_.empty() ? 0 : points_.back().position - points_.front().position;
}

std::chrono::milliseconds RecentRate::window() const {
  if (points_.empty()) return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(points_.back().at -
                                                               points_.front().at);
}

std::vector<int64_t> splitStarts(int64_t from, int64_t total, int n) {
  std::vector<int64_t> starts;
  const int64_t size = total - from;
  // Multiplying before dividing spreads the remainder: 10 bytes from 0 in 3 parts start at 0, 3
  // and 6.
  for (int i = 0; i < n; ++i) starts.push_back(from + size * i / n);
  return starts;
}

std::optional<Steal> stealFrom(const std::vector<OpenRange>& open, const SplitRule& rule) {
  std::optional<Steal> best;
  int64_t largest = 0;
  for (size_t i = 0; i < open.size(); ++i) {
    const int64_t left = open[i].end - open[i].next;
    if (left > largest) {
      largest = left;
      best = Steal{i, open[i].next + left / 2};
    }
  }
  if (!best || largest < rule.minSteal) return std::nullopt;
  return best;
}

std::optional<size_t> raceFor(const std::vector<OpenRange>& open) {
  std::optional<size_t> best;
  int64_t largest = 0;
  for (size_t i = 0; i < open.size(); ++i) {
    const int64_t left = open[i].end - open[i].next;
    // `largest` starts at 0, so a range with nothing left is never picked.
    if (open[i].connections == 1 && left > largest) {
      largest = left;
      best = i;
    }
  }
  return best;
}

}  // namespace downloader
