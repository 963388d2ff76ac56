// Parts: when the rest of a download is shared out to more connections,
// and which range a connection that is done goes on with. The rules
// themselves are split's; this applies them to the connections running.
#include <algorithm>
#include <vector>

#include "installer/parts.h"
#include "installer/split.h"

namespace installer {

void Parts::maybeSplit() {
  if (!rangesServed_ || !firstByte_ || url_.empty()) return;
  const Clock::time_point now = Clock::now();
  // The rate is read over the last half look: once TCP's startup is over
  // on a lossy link the first loss may still be to come, and a rate that
  // took the startup in would keep the download on one connection, or judge
  // the second one against it.
  recent_.add(now, d_.written_);
  const FirstLook look{
      .rangesServed = true,
      .remaining = total() - d_.written_,
      .received = recent_.received(),
      .elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *firstByte_),
      .window = recent_.window(),
  };
  const int n = connectionsFor(look, rule_);
  if (n < 2) return;
  const std::vector<int64_t> starts = splitStarts(d_.written_, total(), n);
  ranges_.push_back({0, d_.written_, starts[1]});
  conns_.push_back({.range = 0, .id = firstId_});
  for (size_t i = 1; i < starts.size(); ++i) {
    ranges_.push_back({starts[i], starts[i], i + 1 < starts.size() ? starts[i + 1] : total()});
    conns_.push_back({.range = i});
    launch(conns_.size() - 1);
  }
}

void Parts::takeMore(size_t ci) {
  if (steals_ && !failed_) steal(ci);
}

void Parts::steal(size_t ci) {
  std::vector<OpenRange> open;
  std::vector<size_t> owner;
  for (size_t i = 0; i < conns_.size(); ++i) {
    const Range& r = ranges_[conns_[i].range];
    if (i == ci || r.next >= r.end) continue;
    open.push_back({r.next, r.end});
    owner.push_back(i);
  }
  std::optional<Steal> s = stealFrom(open, rule_);
  if (!s) return;
  Range& victim = ranges_[conns_[owner[s->victim]].range];
  const int64_t end = victim.end;
  victim.end = s->from;
  ranges_.push_back({s->from, s->from, end});
  conns_[ci].range = ranges_.size() - 1;
  conns_[ci].retries = 0;
  launch(ci);
}

}  // namespace installer
