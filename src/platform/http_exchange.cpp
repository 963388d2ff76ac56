#include "platform/http_exchange.h"

#include <utility>

#include "platform/http_handle.h"
#include "platform/proxy.h"
#include "platform/text.h"
#include "platform/url.h"

namespace platform::detail {
namespace {

constexpr int kMaxRequests = 10;

// Whether trying the exchange again could end otherwise, by libcurl's code.
HttpFailure failureOf(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_PROXY:
      return HttpFailure::Transient;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return HttpFailure::Certificate;
    default:
      return HttpFailure::Lasting;
  }
}

HttpError clientError(const HttpRequest& req, const std::string& url, const std::string& cause,
                      HttpFailure kind = HttpFailure::Lasting) {
  const char* op = req.method == HttpMethod::Head ? "Head" : "Get";
  // URLs come from servers too (redirects), and libcurl's texts quote what
  // servers sent: none of it reaches the terminal raw.
  return HttpError(
      Error::fail(std::string(op) + " \"" + visibleText(url) + "\": " + visibleText(cause)), kind);
}

}  // namespace

void globalInit() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

Exchange::Exchange(const HttpRequest& req) : req_(req), state_(std::make_unique<State>()) {
  globalInit();
  curl_ = curl_easy_init();
  State& ex = *state_;
  ex.req = &req;
  ex.curl = curl_;
  ex.url = req.url;
  // The limits count from here and cover everything the exchange does,
  // reading the roots during the first handshake included.
  ex.lastByte = Clock::now();
  ex.deadline = req.timeout ? Clock::now() + *req.timeout : Clock::time_point();
  ex.roots = {req.env("SSL_CERT_FILE").value_or(""), req.env("SSL_CERT_DIR").value_or("")};
  if (curl_ != nullptr) configureHandle(ex);
}

Exchange::~Exchange() {
  if (curl_ != nullptr) curl_easy_cleanup(curl_);
  curl_slist_free_all(state_->headers);
}

std::optional<HttpResult> Exchange::beginHop() {
  State& ex = *state_;
  if (curl_ == nullptr) return std::unexpected(clientError(req_, req_.url, "out of memory"));
  const std::string& url = ex.url;
  ++ex.requests;
  std::optional<UrlTarget> parts = parseUrlTarget(url);
  if (!parts) return std::unexpected(clientError(req_, url, "malformed URL"));
  if (parts->scheme != "http" && parts->scheme != "https")
    return std::unexpected(
        clientError(req_, url, "unsupported protocol scheme \"" + parts->scheme + "\""));

  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  ex.proxy = proxyFor(url, req_.env);
  curl_easy_setopt(curl_, CURLOPT_PROXY, ex.proxy.c_str());
  if (req_.timeout) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ex.deadline - Clock::now());
    if (left.count() <= 0)
      return std::unexpected(clientError(req_, url, "Operation timed out", HttpFailure::Transient));
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  }

  ex.startHop();
  ex.errorText[0] = '\0';
  return std::nullopt;
}

bool Exchange::limitPassed() { return limitRanOut(*state_); }

std::optional<HttpResult> Exchange::endHop(CURLcode rc) {
  State& ex = *state_;
  const std::string& url = ex.url;
  if (ex.redirect && !ex.stalled && !ex.callbackError) {
    std::expected<std::string, std::string> next = resolveLocation(url, ex.location);
    if (!next) return std::unexpected(clientError(req_, url, next.error()));
    if (ex.requests >= kMaxRequests)
      return std::unexpected(
          clientError(req_, *next, "stopped after " + std::to_string(kMaxRequests) + " redirects"));
    ex.url = std::move(*next);
    return std::nullopt;
  }
  // Complete headers make a response even when its body then fails, so the
  // caller sees the status before the failure, as with a streamed body.
  if (!ex.responded && !ex.callbackError && (ex.headersDone || rc == CURLE_OK)) ex.respond();
  if (ex.callbackError) return std::unexpected(HttpError(ex.callbackError, HttpFailure::Caller));
  if (ex.stalled) return std::unexpected(HttpError(req_.stallError, HttpFailure::Transient));
  // A connection that did not stand in time is libcurl's own time-out,
  // unless the limit of the whole exchange is the one that ran out.
  const bool connectTimedOut = rc == CURLE_OPERATION_TIMEDOUT && req_.answerLimit &&
                               !ex.requestSent && !(req_.timeout && Clock::now() >= ex.deadline);
  if (ex.unanswered || connectTimedOut)
    return std::unexpected(HttpError(req_.answerError, HttpFailure::Transient));
  if (rc != CURLE_OK) {
    // libcurl quotes a proxy URL it cannot use whole, password included.
    std::string cause = hideProxyCredentials(
        trimBlanks(ex.errorText[0] != '\0' ? ex.errorText : curl_easy_strerror(rc)), ex.proxy);
    long tunnelStatus = 0;
    curl_easy_getinfo(curl_, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus);
    // A proxy that wants other credentials gives the same answer to every
    // try, whatever the target.
    HttpFailure kind = tunnelStatus == 407 ? HttpFailure::ProxyAuth : failureOf(rc);
    return std::unexpected(clientError(req_, url, cause, kind));
  }
  return ex.response;
}

}  // namespace platform::detail
