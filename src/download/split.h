#pragma once

// When one download goes on over more connections, and how the ranges are
// shared out among them: pure decisions, applied by download/parts.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace downloader {

// What decides a split; the product's values are the defaults.
struct SplitRule {
  // How long the first connection's body runs before its rate is trusted:
  // a rate read earlier is still TCP's slow start.
  std::chrono::milliseconds look = std::chrono::milliseconds(1500);
  // A rest that would take longer than this at the first connection's rate
  // over the last half look is split. Where one connection already fills the link
  // (a clean link, or a bbr sender on a lossy one) more connections only
  // share it, at the cost of their handshakes, their startup into a short
  // queue and a tail that one of them ends alone: the rest must be long
  // enough that a connection held back by loss is the likely cause.
  std::chrono::milliseconds worth = std::chrono::seconds(15);
  // Connections in all, the first one included: as many as download tools
  // open, since a server that does not want them refuses them at no cost.
  int maxConnections = 16;
  // No more connections than one per this many bytes of the rest.
  int64_t bytesPerConnection = int64_t{2} << 20;
  // A connection that is done takes half of the largest open range only
  // when that range holds at least this much (each half 64 KiB or more);
  // a rest below it is fetched again beside the one slow connection.
  int64_t minSteal = int64_t{128} << 10;
};

// What the first connection has shown so far.
struct FirstLook {
  bool rangesServed = false;             // "Accept-Ranges: bytes" and a declared length
  int64_t remaining = 0;                 // bytes of the file it has not brought yet
  int64_t received = 0;                  // bytes its answer brought within `window`
  std::chrono::milliseconds elapsed{0};  // since its answer's first body byte
  // The last half look (or less, early on): what came before is TCP's
  // startup, which on a lossy link runs well above what follows.
  std::chrono::milliseconds window{0};
};

// What a connection brought over its last `span`: fed where it stands as
// time goes by, it keeps the newest point at or before `span` ago (the
// first one, early on) and reads the bytes and time since.
class RecentRate {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RecentRate(std::chrono::milliseconds span) : span_(span) {}
  void add(Clock::time_point at, int64_t position);
  int64_t received() const;
  std::chrono::milliseconds window() const;

 private:
  struct Point {
    Clock::time_point at;
    int64_t position = 0;
  };
  std::chrono::milliseconds span_;
  std::deque<Point> points_;
};

// How many connections, the first included, the rest goes on over: 1 keeps
// the one (no ranges, the look not over, a rest that soon arrives), else as
// many as the rest allows. A rest this slow on one connection is held back
// by loss, where each added connection adds its own rate.
int connectionsFor(const FirstLook& look, const SplitRule& rule);

// The starts of `n` parts that share bytes `from` to `total` (excluded) as
// evenly as they can, the first starting at `from`; each part ends where
// the next starts, the last at `total`.
std::vector<int64_t> splitStarts(int64_t from, int64_t total, int n);

// A range some connection still has to bring: bytes `next` to `end`
// (excluded).
struct OpenRange {
  int64_t next = 0;
  int64_t end = 0;
  int connections = 1;  // how many connections bring it
};

// What a connection that is done takes: the bytes from `from` to the end
// of open range `victim`, which keeps those before.
struct Steal {
  size_t victim = 0;
  int64_t from = 0;
};

// The second half of the largest open range, when it holds at least
// rule.minSteal bytes; the first of equal ones. The half taken is the
// larger one when the rest is odd.
std::optional<Steal> stealFrom(const std::vector<OpenRange>& open, const SplitRule& rule);

// The open range a connection that is done fetches again beside the one
// that brings it, when none is worth a steal: of those that a single
// connection brings, the one with the most bytes left (the first of equal
// ones), whichever of the two brings a byte first keeps it. Empty when
// every open range has two connections already.
std::optional<size_t> raceFor(const std::vector<OpenRange>& open);

}  // namespace downloader
