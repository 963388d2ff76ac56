#include "download/parts.h"

#include <algorithm>
#include <utility>

#include "platform/files.h"
#include "platform/output.h"
#include "product.h"
#include "ui/colors.h"

namespace downloader {
namespace {

// How often the loop looks at the clock (the split, the retries' pauses)
// when nothing arrives.
constexpr std::chrono::milliseconds kTick(50);

std::string rangeText(const std::optional<platform::ContentRange>& r) {
  if (!r) return "无可用的 Content-Range";
  return "bytes " + std::to_string(r->first) + "-" + std::to_string(r->last) + "/" +
         (r->total >= 0 ? std::to_string(r->total) : "*");
}

// How a part's exchange ends once its range is whole; never shown.
platform::Error partDone() { return platform::Error::fail("part done"); }

}  // namespace

Parts::Parts(Download& d, const SplitRule& rule) : d_(d), rule_(rule), recent_(rule.look / 2) {}

Parts::Result Parts::first(platform::HttpRequest req) {
  auto onResponse = std::move(req.onResponse);
  req.onResponse = [this, onResponse](const platform::HttpResponse& r) -> platform::Error {
    platform::Error e = onResponse(r);
    if (!e) {
      // A 206 shows ranges work even where a server leaves the header out.
      rangesServed_ = (r.acceptsRanges || r.status == 206) &&
                      (r.status == 200 || r.status == 206) && total() > 0;
      url_ = r.url;
    }
    return e;
  };
  auto onBody = std::move(req.onBody);
  req.onBody = [this, onBody](std::string_view chunk) -> platform::Error {
    if (!firstByte_) firstByte_ = Clock::now();
    bool last = false;
    if (split()) {
      // The first connection's part may have shrunk; its answer runs on.
      const int64_t left = std::max<int64_t>(ranges_[0].end - d_.hashedPrefix(), 0);
      if (left <= static_cast<int64_t>(chunk.size())) {
        chunk = chunk.substr(0, static_cast<size_t>(left));
        last = true;
      }
    }
    if (!chunk.empty()) {
      if (platform::Error e = onBody(chunk)) return e;
    }
    if (split()) ranges_[0].next = d_.hashedPrefix();
    return last ? partDone() : platform::Error();
  };

  std::optional<Result> result;
  firstId_ = multi_.start(std::move(req),
                          [&result](platform::HttpMulti::Id, Result r) { result = std::move(r); });
  while (!result) {
    multi_.run(kTick);
    if (!split()) {
      maybeSplit();
    } else {
      resumeDue();
    }
    if (failed_ && !result) {
      multi_.stop(firstId_);
      result = std::unexpected(platform::HttpError(failed_->error, platform::HttpFailure::Caller));
    }
  }
  return *result;
}

void Parts::launch(size_t ci) {
  Conn& c = conns_[ci];
  const Range& r = ranges_[c.range];
  c.pos = r.next;
  c.answerEnd = -1;
  c.answerRange.clear();
  c.refused.reset();
  c.resumeAt.reset();
  const DownloadOptions& o = d_.options();
  platform::HttpRequest req{
      .method = platform::HttpMethod::Get,
      .url = url_,
      .userAgent = product::userAgent(),
      .rangeFrom = r.next,
      .rangeLast = r.end - 1,
      .stallLimit = o.stallLimit,
      .stallError = platform::Error::fail(stallText(o.stallLimit)),
      .answerLimit = o.answerLimit,
      .answerError = platform::Error::fail(answerText(o.answerLimit)),
      .env = o.env,
  };
  req.onResponse = [this, ci](const platform::HttpResponse& resp) { return answered(ci, resp); };
  req.onBody = [this, ci](std::string_view chunk) { return body(ci, chunk); };
  c.id = multi_.start(std::move(req),
                      [this, ci](platform::HttpMulti::Id, Result res) { ended(ci, res); });
}

platform::Error Parts::answered(size_t ci, const platform::HttpResponse& r) {
  Conn& c = conns_[ci];
  const Range& rg = ranges_[c.range];
  if (r.status == 206) {
    const std::optional<platform::ContentRange>& cr = r.contentRange;
    if (!cr || cr->first != rg.next || (cr->total >= 0 && cr->total != total())) {
      c.refused = Failed{platform::Error::fail("续传应答不符: 请求自第 " + std::to_string(rg.next) +
                                               " 字节起的数据, 服务器给出 " + rangeText(cr)),
                         {.fault = Fault::Mismatch}};
      return c.refused->error;
    }
    c.pos = rg.next;
    c.answerEnd = cr->last + 1;
    c.answerRange = rangeText(cr);
    return {};
  }
  if (r.status == 200 && (r.contentLength < 0 || r.contentLength == total())) {
    // The whole file after all: its bytes before the part are passed over,
    // and no more ranges are asked for of a server that ignores them.
    steals_ = false;
    c.pos = 0;
    c.answerEnd = total();
    return {};
  }
  c.refused = r.status == 200
                  ? Failed{platform::Error::fail("HTTP 200"), {.fault = Fault::Mismatch}}
                  : Download::statusFailed(r);
  return c.refused->error;
}

platform::Error Parts::body(size_t ci, std::string_view chunk) {
  Conn& c = conns_[ci];
  Range& rg = ranges_[c.range];
  const int64_t at = c.pos;
  c.pos += static_cast<int64_t>(chunk.size());
  const int64_t lo = std::max(at, rg.next);
  const int64_t hi = std::min({c.pos, rg.end, c.answerEnd});
  if (hi > lo) {
    const std::string_view piece =
        chunk.substr(static_cast<size_t>(lo - at), static_cast<size_t>(hi - lo));
    if (std::optional<Failed> f = d_.writeAt(lo, piece)) {
      c.refused = std::move(f);
      return c.refused->error;
    }
    rg.next = hi;
  }
  if (rg.next >= rg.end) return partDone();
  if (c.pos > c.answerEnd) {
    c.refused = Failed{
        platform::Error::fail("续传应答超出范围: 服务器给出 " + c.answerRange + ", 却发来更多数据"),
        {.fault = Fault::Overrun}};
    return c.refused->error;
  }
  return {};
}

void Parts::ended(size_t ci, const Result& r) {
  Conn& c = conns_[ci];
  c.id = 0;
  const Range& rg = ranges_[c.range];
  if (rg.next >= rg.end) {
    takeMore(ci);
    return;
  }
  if (c.refused) {
    failPart(ci, *c.refused);
  } else if (r) {
    failPart(ci, Failed{platform::Error::fail("下载不完整: 收到 " +
                                              std::to_string(rg.next - rg.begin) + " 字节, 应有 " +
                                              std::to_string(rg.end - rg.begin) + " 字节"),
                        {.fault = Fault::Short}});
  } else {
    failPart(ci, Download::exchangeFailed(r.error()));
  }
}

void Parts::failPart(size_t ci, Failed f) {
  Conn& c = conns_[ci];
  f.failure.part = true;
  f.failure.retriesMade = c.retries;
  const NextStep step = nextStep(f.failure, d_.options().retryWaits);
  if (step.kind == NextStep::Retry) {
    d_.endProgressLine();
    warnRetry(c.retries, d_.options().retryWaits.size(), f.error);
    c.resumeAt = Clock::now() + step.wait;
    ++c.retries;
    return;
  }
  // The attempt ends with the part's failure, which calls for the same step
  // again when the download weighs it.
  if (!failed_) failed_ = std::move(f);
}

void Parts::resumeDue() {
  const Clock::time_point now = Clock::now();
  for (size_t i = 0; i < conns_.size(); ++i) {
    if (conns_[i].resumeAt && *conns_[i].resumeAt <= now && !failed_) launch(i);
  }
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

std::optional<Download::Failed> Parts::rest(const Result& firstResult,
                                            const std::optional<Failed>& firstRefused) {
  conns_[0].id = 0;
  ranges_[0].next = d_.hashedPrefix();
  if (!failed_) {
    if (ranges_[0].next >= ranges_[0].end) {
      takeMore(0);
    } else if (firstRefused) {
      failPart(0, *firstRefused);
    } else {
      ended(0, firstResult);
    }
  }
  advanceHash();
  while (!failed_ && !complete()) {
    resumeDue();
    multi_.run(kTick);
    advanceHash();
  }
  return failed_;
}

// When the rest is shared out to more connections, and which range a
// connection that is done goes on with: the rules are split's; these apply
// them to the connections running.

void Parts::maybeSplit() {
  if (!rangesServed_ || !firstByte_ || url_.empty()) return;
  const Clock::time_point now = Clock::now();
  // The rate is read over the last half look: once TCP's startup is over
  // on a lossy link the first loss may still be to come, and a rate that
  // took the startup in would keep the download on one connection, or judge
  // the second one against it.
  recent_.add(now, d_.hashedPrefix());
  const FirstLook look{
      .rangesServed = true,
      .remaining = total() - d_.hashedPrefix(),
      .received = recent_.received(),
      .elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *firstByte_),
      .window = recent_.window(),
  };
  const int n = connectionsFor(look, rule_);
  if (n < 2) return;
  const std::vector<int64_t> starts = splitStarts(d_.hashedPrefix(), total(), n);
  ranges_.push_back({0, d_.hashedPrefix(), starts[1]});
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

}  // namespace downloader
