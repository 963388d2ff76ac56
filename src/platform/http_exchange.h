#pragma once

// One HTTP exchange of httpRequest's, request by request of its redirect
// chain, so that both a blocking call and a driver of many exchanges at once
// can run it. Internal to the HTTP modules.

#include <curl/curl.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/http.h"

namespace platform::detail {

using HttpResult = std::expected<HttpResponse, HttpError>;

class Exchange {
 public:
  // `req` must outlive the exchange. The limits count from here.
  explicit Exchange(const HttpRequest& req);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // The handle that carries the exchange's requests, one after the other.
  CURL* handle() const { return curl_; }

  // Sets the handle up for the next request of the chain; the outcome of the
  // exchange when there is none to make (a bad address, no time left).
  std::optional<HttpResult> beginHop();

  // After the handle's transfer ended with `rc`: the outcome of the
  // exchange, or nothing when the chain goes on with beginHop.
  std::optional<HttpResult> endHop(CURLcode rc);

  // Whether the stall limit or the answer limit has run out; from then on
  // the exchange ends with that limit's error. libcurl checks on its own
  // only while it drives the transfer, which a driver of many may not do
  // for a quiet one.
  bool limitPassed();

  // Callbacks' state; public for libcurl's C callbacks.
  struct State;

 private:
  const HttpRequest& req_;
  CURL* curl_ = nullptr;
  std::unique_ptr<State> state_;
};

// Sets libcurl up once per process.
void globalInit();

}  // namespace platform::detail
