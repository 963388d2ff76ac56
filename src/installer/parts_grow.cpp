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
  if (!halfwayAt_ && now - *firstByte_ >= rule_.look / 2) {
    halfwayAt_ = now;
    halfwayBytes_ = d_.written_;
  }
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d);
  };
  const FirstLook look{
      .rangesServed = true,
      .remaining = total() - d_.written_,
      .received = halfwayAt_ ? d_.written_ - halfwayBytes_ : 0,
      .elapsed = ms(now - *firstByte_),
      .window = halfwayAt_ ? ms(now - *halfwayAt_) : std::chrono::milliseconds(0),
  };
  if (connectionsFor(look, rule_) < 2) return;
  const double seconds = std::max(std::chrono::duration<double>(look.window).count(), 0.001);
  before_ = static_cast<double>(look.received) / seconds;
  growing_ = true;
  const std::vector<int64_t> starts = splitStarts(d_.written_, total(), 2);
  ranges_.push_back({0, d_.written_, starts[1]});
  conns_.push_back({.range = 0, .id = firstId_});
  for (size_t i = 1; i < starts.size(); ++i) {
    ranges_.push_back({starts[i], starts[i], i + 1 < starts.size() ? starts[i + 1] : total()});
    conns_.push_back({.range = i});
    launch(conns_.size() - 1);
  }
}

void Parts::maybeGrow() {
  if (!growing_ || !secondByte_ || failed_) return;
  const auto elapsed = Clock::now() - *secondByte_;
  if (elapsed < rule_.look) return;
  growing_ = false;
  const double seconds = std::max(std::chrono::duration<double>(elapsed).count(), 0.001);
  const TwoLook look{
      .remaining = total() - d_.counted_,
      .before = before_,
      .together = static_cast<double>(d_.counted_ - countedAtSecond_) / seconds,
  };
  const int n = connectionsAfterTwo(look, rule_);
  for (int i = 2; i < n && steals_; ++i) {
    conns_.push_back({});
    if (!steal(conns_.size() - 1)) {
      conns_.pop_back();
      return;
    }
  }
}

void Parts::takeMore(size_t ci) {
  if (steals_ && !failed_) steal(ci);
}

bool Parts::steal(size_t ci) {
  std::vector<OpenRange> open;
  std::vector<size_t> owner;
  for (size_t i = 0; i < conns_.size(); ++i) {
    const Range& r = ranges_[conns_[i].range];
    if (i == ci || r.next >= r.end) continue;
    open.push_back({r.next, r.end});
    owner.push_back(i);
  }
  std::optional<Steal> s = stealFrom(open, rule_);
  if (!s) return false;
  Range& victim = ranges_[conns_[owner[s->victim]].range];
  const int64_t end = victim.end;
  victim.end = s->from;
  ranges_.push_back({s->from, s->from, end});
  conns_[ci].range = ranges_.size() - 1;
  conns_[ci].retries = 0;
  launch(ci);
  return true;
}

}  // namespace installer
