#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/http.h"

namespace platform {

// Many HTTP exchanges at once, all driven from one loop in the calling
// thread, each one behaving as httpRequest would (redirects, proxies,
// certificates, limits, callbacks). Each exchange has a connection of its
// own, never one shared with another that runs (no HTTP/2 streams side by
// side); exchanges to the same server reuse the connections that earlier
// ones left open.
class HttpMulti {
 public:
  using Id = uint64_t;
  using Result = std::expected<HttpResponse, HttpError>;
  using Done = std::function<void(Id, Result)>;

  HttpMulti();
  ~HttpMulti();
  HttpMulti(const HttpMulti&) = delete;
  HttpMulti& operator=(const HttpMulti&) = delete;

  // Starts `req`; `done` runs once with its outcome, from run(), unless the
  // exchange is stopped first. Not to be called from an exchange's own
  // onResponse or onBody (their failure is the way to end it from there).
  Id start(HttpRequest req, Done done);

  // Ends an exchange that has not ended yet, without an outcome; closes its
  // connection. Same restriction as start.
  void stop(Id id);

  // Moves every exchange on, waiting at most `wait` for something to
  // happen, and runs the `done` of each that ended (which may start and
  // stop exchanges).
  void run(std::chrono::milliseconds wait);

  // The exchanges that have not ended.
  size_t size() const { return entries_.size(); }

 private:
  struct Entry;
  void finish(Id id, Result r);

  void* multi_;
  Id next_ = 1;
  std::map<Id, std::unique_ptr<Entry>> entries_;
  // Outcomes known before any transfer (a malformed address).
  std::vector<std::pair<Id, Result>> ready_;
};

}  // namespace platform
