#include "platform/http_multi.h"

#include <curl/curl.h>

#include "platform/http_exchange.h"

namespace platform {

struct HttpMulti::Entry {
  explicit Entry(HttpRequest r, Done d) : req(std::move(r)), done(std::move(d)), ex(req) {}
  HttpRequest req;
  Done done;
  detail::Exchange ex;  // after req, which it refers to
  bool added = false;
};

HttpMulti::HttpMulti() {
  detail::globalInit();
  multi_ = curl_multi_init();
  // Each exchange on a connection of its own, HTTP/2 or not: what one TCP
  // connection carries is what many exchanges at once are there to exceed.
  if (multi_ != nullptr)
    curl_multi_setopt(static_cast<CURLM*>(multi_), CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
}

HttpMulti::~HttpMulti() {
  for (auto& [id, e] : entries_) {
    if (e->added) curl_multi_remove_handle(static_cast<CURLM*>(multi_), e->ex.handle());
  }
  entries_.clear();
  if (multi_ != nullptr) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

HttpMulti::Id HttpMulti::start(HttpRequest req, Done done) {
  const Id id = next_++;
  auto e = std::make_unique<Entry>(std::move(req), std::move(done));
  if (std::optional<detail::HttpResult> r = e->ex.beginHop()) {
    ready_.emplace_back(id, std::move(*r));
  } else if (multi_ == nullptr ||
             curl_multi_add_handle(static_cast<CURLM*>(multi_), e->ex.handle()) != CURLM_OK) {
    ready_.emplace_back(
        id, std::unexpected(HttpError(Error::fail("HTTP: out of memory"), HttpFailure::Lasting)));
  } else {
    e->added = true;
  }
  entries_.emplace(id, std::move(e));
  return id;
}

void HttpMulti::stop(Id id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  if (it->second->added)
    curl_multi_remove_handle(static_cast<CURLM*>(multi_), it->second->ex.handle());
  entries_.erase(it);
}

void HttpMulti::finish(Id id, Result r) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  // The entry goes first: `done` may start and stop others.
  std::unique_ptr<Entry> e = std::move(it->second);
  entries_.erase(it);
  e->done(id, std::move(r));
}

void HttpMulti::run(std::chrono::milliseconds wait) {
  auto* m = static_cast<CURLM*>(multi_);
  std::vector<std::pair<Id, Result>> ended = std::move(ready_);
  ready_.clear();
  if (ended.empty() && m != nullptr) {
    int running = 0;
    curl_multi_perform(m, &running);
    int numfds = 0;
    curl_multi_poll(m, nullptr, 0, static_cast<int>(wait.count()), &numfds);
    curl_multi_perform(m, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      for (auto& [id, e] : entries_) {
        if (e->ex.handle() != msg->easy_handle) continue;
        curl_multi_remove_handle(m, e->ex.handle());
        e->added = false;
        std::optional<detail::HttpResult> r = e->ex.endHop(msg->data.result);
        // A redirect: the same handle makes the chain's next request.
        if (!r) r = e->ex.beginHop();
        if (!r) {
          if (curl_multi_add_handle(m, e->ex.handle()) == CURLM_OK) {
            e->added = true;
          } else {
            r = std::unexpected(
                HttpError(Error::fail("HTTP: out of memory"), HttpFailure::Lasting));
          }
        }
        if (r) ended.emplace_back(id, std::move(*r));
        break;
      }
    }
    // An exchange that hears nothing may not be looked at by libcurl at all.
    for (auto& [id, e] : entries_) {
      if (!e->added || !e->ex.limitPassed()) continue;
      curl_multi_remove_handle(m, e->ex.handle());
      e->added = false;
      if (std::optional<detail::HttpResult> r = e->ex.endHop(CURLE_ABORTED_BY_CALLBACK))
        ended.emplace_back(id, std::move(*r));
    }
  }
  for (auto& [id, r] : ended) finish(id, std::move(r));
}

}  // namespace platform
