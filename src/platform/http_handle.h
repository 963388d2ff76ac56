#pragma once

// The libcurl side of one Exchange: the state its callbacks share with it,
// the callbacks, and the handle's set-up for every request of the chain.
// Internal to the HTTP modules.

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/http_exchange.h"

namespace platform::detail {

using Clock = std::chrono::steady_clock;

// The trusted roots of one exchange, handed to libcurl's TLS set-up.
struct RootSources {
  std::string certFile;
  std::string certDirs;
};

// State of one exchange, shared with libcurl's callbacks.
struct Exchange::State {
  const HttpRequest* req = nullptr;
  CURL* curl = nullptr;
  Clock::time_point lastByte;
  Clock::time_point deadline;
  bool stalled = false;
  bool unanswered = false;  // answerLimit ran out
  RootSources roots;
  std::string range;
  // The request's own headers (If-Range), freed with the exchange.
  curl_slist* headers = nullptr;
  std::string url;  // of the current request of the chain
  int requests = 0;
  char errorText[CURL_ERROR_SIZE];
  // Per hop:
  std::string proxy;
  std::optional<Clock::time_point> requestSent;
  bool statusSeen = false;
  std::string location;
  std::string contentRange;
  bool acceptsRanges = false;
  std::string etag;
  std::string lastModified;
  bool headersDone = false;  // the headers of a final (non-1xx) answer are complete
  bool redirect = false;     // stopped at the end of a redirect's headers
  bool responded = false;    // onResponse has run
  HttpResponse response;
  Error callbackError;

  void startHop() {
    requestSent.reset();
    statusSeen = false;
    location.clear();
    contentRange.clear();
    acceptsRanges = false;
    etag.clear();
    lastModified.clear();
    headersDone = redirect = responded = false;
    response = {};
  }

  // Reads the final answer's status and length and lets the caller look.
  void respond();
};

// Sets the handle of `ex` up for its exchange: what every request of the
// chain sends and accepts, the trusted roots, the callbacks and the limits.
void configureHandle(Exchange::State& ex);

// Whether a limit of the exchange has run out; marks which.
bool limitRanOut(Exchange::State& ex);

}  // namespace platform::detail
