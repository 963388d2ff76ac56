#include "download/parts.h"

#include <algorithm>
#include <utility>

#include "download/request.h"

namespace downloader {
namespace {

// How often the loop looks at the clock (the split, closing what is no
// longer needed) when nothing arrives.
constexpr std::chrono::milliseconds kTick(50);

// How a part's exchange ends once its bytes are no longer needed; never
// shown.
platform::Error partDone() { return platform::Error::fail("part done"); }

// The failure of an attempt that no connection is left to finish after
// parts were answered with the whole file.
Failure wholeFileToAPart() {
  return {.error = platform::Error::fail("HTTP 200"), .fault = Fault::Mismatch, .part = true};
}

}  // namespace

Parts::Parts(Download& d, const SplitRule& rule, int connections)
    : d_(d),
      rule_(rule),
      cap_(std::max(1, std::min(connections, rule.maxConnections))),
      recent_(rule.look / 2) {}

Parts::Result Parts::first(platform::HttpRequest req) {
  auto onResponse = std::move(req.onResponse);
  req.onResponse = [this, onResponse](const platform::HttpResponse& r) -> platform::Error {
    platform::Error e = onResponse(r);
    if (!e) {
      // A 206 shows ranges work even where a server leaves the header out.
      rangesServed_ = (r.acceptsRanges || r.status == 206) &&
                      (r.status == 200 || r.status == 206) && total() > 0;
      url_ = r.url;
      firstEnd_ = r.status == 206 && r.contentRange ? r.contentRange->last + 1 : total();
      validator_ = partValidator(r.etag, r.lastModified);
    }
    return e;
  };
  auto onBody = std::move(req.onBody);
  req.onBody = [this, onBody](std::string_view chunk) -> platform::Error {
    if (!firstByte_) firstByte_ = Clock::now();
    if (split()) return body(0, chunk);
    return onBody(chunk);
  };

  firstId_ = multi_.start(std::move(req), [this](platform::HttpMulti::Id, Result r) {
    firstResult_ = r;
    if (split()) ended(0, r);
  });
  while (!firstResult_) {
    multi_.run(kTick);
    if (!split()) {
      maybeSplit();
    } else {
      afterTurn();
    }
    if (failed_ && !firstResult_) {
      multi_.stop(firstId_);
      firstResult_ =
          std::unexpected(platform::HttpError(failed_->error, platform::HttpFailure::Caller));
    }
  }
  return *firstResult_;
}

void Parts::launch(size_t ci, int64_t from, int64_t last) {
  Conn& c = conns_[ci];
  c.pos = from;
  c.answerEnd = -1;
  c.answerRange.clear();
  c.refused.reset();
  c.declined = false;
  c.closing = false;
  platform::HttpRequest req =
      downloadRequest(url_, d_.env(), d_.options(), from, last, validator_.value);
  req.onResponse = [this, ci](const platform::HttpResponse& resp) { return answered(ci, resp); };
  req.onBody = [this, ci](std::string_view chunk) { return body(ci, chunk); };
  c.id = multi_.start(std::move(req),
                      [this, ci](platform::HttpMulti::Id, Result res) { ended(ci, res); });
}

bool Parts::otherVersion(const platform::HttpResponse& r) const {
  if (validator_.value.empty()) return false;
  const std::string& theirs = validator_.isEtag ? r.etag : r.lastModified;
  return !theirs.empty() && theirs != validator_.value;
}

platform::Error Parts::answered(size_t ci, const platform::HttpResponse& r) {
  Conn& c = conns_[ci];
  if ((r.status == 200 || r.status == 206) && otherVersion(r)) {
    failed_ = Failure{.error = platform::Error::fail("服务器上的文件在下载期间已改变"),
                      .fault = Fault::Changed,
                      .part = true};
    c.refused = failed_;
    return failed_->error;
  }
  if (r.status == 206) {
    const std::optional<platform::ContentRange>& cr = r.contentRange;
    if (cr && cr->first == c.pos && (cr->total < 0 || cr->total == total())) {
      c.answerEnd = cr->last + 1;
      c.answerRange = rangeText(cr);
      return {};
    }
  } else if (r.status != 200) {
    c.refused = statusFailure(r);
    c.refused->part = true;
    return c.refused->error;
  }
  // The whole file, or another range: this server does not serve parts.
  // What a connection brought so far stays; no part is asked for again.
  partsServed_ = false;
  c.declined = true;
  return partDone();
}

bool Parts::entersRange(size_t ci, size_t range, int64_t at) const {
  const Range& r = ranges_[range];
  // A range no connection brings any more, or the half taken from this
  // connection's own range before its taker has brought a byte of it; not
  // past bytes that are written already, which a request of its own skips.
  if (r.next < r.end && r.next == at && (connsOn(range) == 0 || r.stolenFrom == conns_[ci].range))
    return true;
  return passesOn(ci, r.begin);
}

bool Parts::passesOn(size_t ci, int64_t from) const {
  // With no part asked for again, an answer that runs on is the only way
  // to a range that no connection brings.
  if (partsServed_) return false;
  for (size_t i = 0; i < ranges_.size(); ++i) {
    const Range& o = ranges_[i];
    if (o.begin >= from && o.begin < conns_[ci].answerEnd && o.next < o.end && connsOn(i) == 0)
      return true;
  }
  return false;
}

platform::Error Parts::body(size_t ci, std::string_view chunk) {
  Conn& c = conns_[ci];
  const int64_t start = c.pos;
  const int64_t stop = std::min<int64_t>(start + static_cast<int64_t>(chunk.size()), c.answerEnd);
  int64_t at = start;
  while (at < stop) {
    if (c.range == kNone) return partDone();
    Range& rg = ranges_[c.range];
    if (at >= rg.end) {
      const auto nx = std::find_if(ranges_.begin(), ranges_.end(),
                                   [&](const Range& r) { return r.begin == rg.end; });
      const size_t n = static_cast<size_t>(nx - ranges_.begin());
      if (nx == ranges_.end() || !entersRange(ci, n, at)) {
        c.pos = at;
        return partDone();
      }
      nx->stolenFrom = kNone;
      c.range = n;
      continue;
    }
    // Brought already by another connection, which keeps it.
    if (rg.next >= rg.end && !passesOn(ci, rg.end)) {
      c.pos = at;
      return partDone();
    }
    const int64_t hi = std::min(stop, rg.end);
    if (rg.next >= at && rg.next < hi) {
      const std::string_view piece =
          chunk.substr(static_cast<size_t>(rg.next - start), static_cast<size_t>(hi - rg.next));
      if (std::optional<Failure> f = d_.writeAt(rg.next, piece)) {
        failed_ = std::move(f);
        c.refused = failed_;
        return failed_->error;
      }
      rg.next = hi;
      if (rg.next >= rg.end) closeOthers(c.range, ci);
    }
    at = hi;
  }
  c.pos = start + static_cast<int64_t>(chunk.size());
  if (c.pos > c.answerEnd) {
    c.refused = overrunFailure(c.answerRange);
    c.refused->part = true;
    return c.refused->error;
  }
  const Range& rg = ranges_[c.range];
  if (rg.next < rg.end) return {};
  if (c.pos < rg.end) return passesOn(ci, rg.end) ? platform::Error() : partDone();
  // Its range is whole: the answer goes on only into the next range, if it
  // may enter that one.
  const auto nx = std::find_if(ranges_.begin(), ranges_.end(),
                               [&](const Range& r) { return r.begin == rg.end; });
  const size_t n = static_cast<size_t>(nx - ranges_.begin());
  if (c.pos == rg.end && c.pos < c.answerEnd && nx != ranges_.end() && entersRange(ci, n, c.pos)) {
    nx->stolenFrom = kNone;
    c.range = n;
    return {};
  }
  return partDone();
}

void Parts::closeOthers(size_t range, size_t ci) {
  for (size_t i = 0; i < conns_.size(); ++i) {
    if (i != ci && conns_[i].range == range && conns_[i].id != 0 &&
        !passesOn(i, ranges_[range].end))
      conns_[i].closing = true;
  }
}

void Parts::ended(size_t ci, const Result& r) {
  Conn& c = conns_[ci];
  const bool firstRequest = ci == 0 && c.id == firstId_;
  c.id = 0;
  c.closing = false;
  if (c.declined) {
    drop(ci, std::nullopt);
    return;
  }
  if (c.refused) {
    drop(ci, c.refused);
    return;
  }
  if (c.range == kNone || ranges_[c.range].next >= ranges_[c.range].end) {
    c.range = kNone;
    assign(ci);
    return;
  }
  const Range& rg = ranges_[c.range];
  Failure f = r ? shortFailure(rg.next - rg.begin, rg.end - rg.begin) : exchangeFailure(r.error());
  f.part = !firstRequest;
  drop(ci, std::move(f));
}

void Parts::drop(size_t ci, std::optional<Failure> why) {
  Conn& c = conns_[ci];
  c.alive = false;
  c.range = kNone;
  if (why) {
    if (ci == 0) firstFailure_ = why;
    lastFailure_ = std::move(why);
  }
  cap_ = std::max(1, std::min(cap_, static_cast<int>(alive())));
  // Its range goes to a connection that is free, if there is one.
  for (size_t i = 0; i < conns_.size(); ++i) assign(i);
}

void Parts::stop(size_t ci) {
  Conn& c = conns_[ci];
  multi_.stop(c.id);
  if (ci == 0 && c.id == firstId_) {
    firstResult_ = std::unexpected(platform::HttpError(partDone(), platform::HttpFailure::Caller));
  }
  c.id = 0;
  c.closing = false;
  c.range = kNone;
}

void Parts::afterTurn() {
  for (size_t i = 0; i < conns_.size() && !failed_; ++i) {
    if (conns_[i].closing && conns_[i].id != 0) stop(i);
  }
  for (size_t i = 0; i < conns_.size(); ++i) assign(i);
  const bool running =
      std::any_of(conns_.begin(), conns_.end(), [](const Conn& c) { return c.id != 0; });
  if (!failed_ && !running && !complete()) {
    // Nothing is left that could bring the rest.
    failed_ = firstFailure_ ? firstFailure_ : lastFailure_ ? lastFailure_ : wholeFileToAPart();
  }
}

void Parts::assign(size_t ci) {
  Conn& c = conns_[ci];
  if (!c.alive || c.id != 0 || failed_ || !partsServed_) return;
  c.range = kNone;
  for (size_t i = 0; i < ranges_.size(); ++i) {
    const Range& r = ranges_[i];
    if (r.next < r.end && connsOn(i) == 0) {
      c.range = i;
      launch(ci, r.next, r.end - 1);
      return;
    }
  }
  std::vector<OpenRange> open;
  std::vector<size_t> index;
  for (size_t i = 0; i < ranges_.size(); ++i) {
    if (ranges_[i].next >= ranges_[i].end) continue;
    open.push_back(
        {ranges_[i].next, ranges_[i].end, static_cast<int>(std::max<size_t>(connsOn(i), 1))});
    index.push_back(i);
  }
  if (std::optional<Steal> s = stealFrom(open, rule_)) {
    const size_t victim = index[s->victim];
    const int64_t end = ranges_[victim].end;
    ranges_[victim].end = s->from;
    ranges_.push_back({.stolenFrom = victim, .begin = s->from, .next = s->from, .end = end});
    c.range = ranges_.size() - 1;
    launch(ci, s->from, end - 1);
    return;
  }
  if (std::optional<size_t> r = raceFor(open)) {
    c.range = index[*r];
    launch(ci, ranges_[c.range].next, ranges_[c.range].end - 1);
  }
}

size_t Parts::connsOn(size_t range) const {
  return static_cast<size_t>(std::count_if(conns_.begin(), conns_.end(), [&](const Conn& c) {
    return c.alive && c.range == range && c.id != 0;
  }));
}

size_t Parts::alive() const {
  return static_cast<size_t>(
      std::count_if(conns_.begin(), conns_.end(), [](const Conn& c) { return c.alive; }));
}

void Parts::advanceHash() {
  while (!failed_ && d_.hashedPrefix() < total()) {
    const int64_t at = d_.hashedPrefix();
    auto it = std::find_if(ranges_.begin(), ranges_.end(),
                           [&](const Range& r) { return r.begin <= at && at < r.end; });
    if (it == ranges_.end() || it->next <= at) return;
    failed_ = d_.hashWritten(it->next);
  }
}

bool Parts::complete() const {
  return std::all_of(ranges_.begin(), ranges_.end(),
                     [](const Range& r) { return r.next >= r.end; });
}

std::optional<Failure> Parts::rest() {
  while (!failed_ && !complete()) {
    multi_.run(kTick);
    afterTurn();
    advanceHash();
  }
  advanceHash();
  return failed_;
}

// The rules of when the rest is shared out are split's; this applies them
// to the first connection as it runs.
void Parts::maybeSplit() {
  if (!rangesServed_ || !firstByte_ || url_.empty() || cap_ < 2) return;
  const Clock::time_point now = Clock::now();
  // The rate is read over the last half look: once TCP's startup is over
  // on a lossy link the first loss may still be to come, and a rate that
  // took the startup in would keep the download on one connection, or judge
  // the second one against it.
  const int64_t from = d_.hashedPrefix();
  recent_.add(now, from);
  const FirstLook look{
      .rangesServed = true,
      .remaining = total() - from,
      .received = recent_.received(),
      .elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *firstByte_),
      .window = recent_.window(),
  };
  const int n = std::min(connectionsFor(look, rule_), cap_);
  if (n < 2) return;
  const std::vector<int64_t> starts = splitStarts(from, total(), n);
  ranges_.push_back({.begin = 0, .next = from, .end = starts[1]});
  conns_.push_back({.range = 0, .id = firstId_, .pos = from, .answerEnd = firstEnd_});
  for (size_t i = 1; i < starts.size(); ++i) {
    const int64_t end = i + 1 < starts.size() ? starts[i + 1] : total();
    ranges_.push_back({.begin = starts[i], .next = starts[i], .end = end});
    conns_.push_back({.range = i});
    launch(conns_.size() - 1, starts[i], end - 1);
  }
}

}  // namespace downloader
