#include "platform/http_exchange.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>

#include <algorithm>
#include <utility>

#include "platform/proxy.h"
#include "platform/text.h"
#include "platform/trust.h"
#include "platform/url.h"

namespace platform::detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRequests = 10;
constexpr long kBufferSize = 32768;

// A header line without the line end libcurl hands over with it.
std::string_view withoutLineEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The trusted roots of one exchange, handed to libcurl's TLS set-up.
struct RootSources {
  std::string certFile;
  std::string certDirs;
};

// Runs only when a TLS handshake starts (to the server or to an HTTPS proxy),
// so an exchange without one never reads the roots, and the roots are
// decoded once per process rather than once per request.
CURLcode useSharedRoots(CURL*, void* sslCtx, void* user) {
  const auto* sources = static_cast<const RootSources*>(user);
  X509_STORE* store = sharedTrustStore(sources->certFile, sources->certDirs);
  if (store == nullptr || X509_STORE_up_ref(store) != 1) return CURLE_OUT_OF_MEMORY;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslCtx), store);
  return CURLE_OK;
}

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

bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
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
    headersDone = redirect = responded = false;
    response = {};
  }

  // Reads the final answer's status and length and lets the caller look.
  void respond() {
    responded = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    response.contentLength = length;
    response.contentRange = parseContentRange(contentRange);
    response.unsatisfiedTotal = parseUnsatisfiedRange(contentRange);
    response.acceptsRanges = acceptsRanges;
    response.url = url;
    if (req->onResponse) callbackError = req->onResponse(response);
  }
};

namespace {

using State = Exchange::State;

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<State*>(user);
  ex->lastByte = Clock::now();
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    ex->statusSeen = true;
    ex->location.clear();
    ex->contentRange.clear();
    ex->acceptsRanges = false;
    ex->headersDone = false;
  } else if (ex->headersDone) {
    // Trailers after a chunked body; nothing in them matters here.
  } else if (trimBlanks(withoutLineEnd(line)).empty()) {
    long status = 0;
    curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      ex->headersDone = true;
      if (isFollowedRedirect(status) && !ex->location.empty()) {
        // Stop here: the redirect's body is of no interest, and the next hop
        // may need another proxy.
        ex->redirect = true;
        return 0;
      }
      // The caller judges the final answer by its headers, without waiting
      // for a body that may be slow to come or never come.
      ex->respond();
      if (ex->callbackError) return 0;
    }
  } else if (line.size() > 9 && ::strncasecmp(line.data(), "location:", 9) == 0) {
    ex->location = std::string(trimBlanks(withoutLineEnd(line.substr(9))));
  } else if (line.size() > 14 && ::strncasecmp(line.data(), "content-range:", 14) == 0) {
    ex->contentRange = std::string(trimBlanks(withoutLineEnd(line.substr(14))));
  } else if (line.size() > 14 && ::strncasecmp(line.data(), "accept-ranges:", 14) == 0) {
    std::string_view value = trimBlanks(withoutLineEnd(line.substr(14)));
    ex->acceptsRanges = value.size() == 5 && ::strncasecmp(value.data(), "bytes", 5) == 0;
  }
  return size * count;
}

size_t onWrite(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<State*>(user);
  ex->lastByte = Clock::now();
  if (!ex->responded) {
    ex->respond();
    if (ex->callbackError) return CURL_WRITEFUNC_ERROR;
  }
  if (ex->req->onBody) {
    ex->callbackError = ex->req->onBody(std::string_view(data, size * count));
    if (ex->callbackError) return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

// Called by libcurl once a connection stands (or is reused), just before
// the request goes out.
int onRequest(void* user, char*, char*, int, int) {
  static_cast<State*>(user)->requestSent = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Whether a limit of the exchange has run out; marks which.
bool limitRanOut(State& ex) {
  const HttpRequest& req = *ex.req;
  const Clock::time_point now = Clock::now();
  if (req.answerLimit && ex.requestSent && !ex.statusSeen &&
      now - *ex.requestSent >= *req.answerLimit) {
    ex.unanswered = true;
    return true;
  }
  if (req.stallLimit && now - ex.lastByte >= *req.stallLimit) {
    ex.stalled = true;
    return true;
  }
  return false;
}

// Called by libcurl about once a second even while nothing arrives.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return limitRanOut(*static_cast<State*>(user)) ? 1 : 0;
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
  if (curl_ == nullptr) return;
  CURL* h = curl_;

  if (!req.userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, req.userAgent.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, ex.errorText);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, useSharedRoots);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &ex.roots);
  if (req.method == HttpMethod::Head) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  if (req.rangeFrom) {
    ex.range = std::to_string(*req.rangeFrom) + "-" +
               (req.rangeLast ? std::to_string(*req.rangeLast) : "");
    curl_easy_setopt(h, CURLOPT_RANGE, ex.range.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  if (req.stallLimit || req.answerLimit) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  if (req.answerLimit) {
    // libcurl's connection phase takes in the name lookup, the proxy's
    // answer to CONNECT and the TLS handshakes; once the connection stands,
    // onRequest starts the wait for the status line.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<int64_t>(req.answerLimit->count(), 1)));
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onRequest);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &ex);
  }
  // With a time limit, a stuck name lookup must not hold the caller past it.
  if (req.timeout) curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
}

Exchange::~Exchange() {
  if (curl_ != nullptr) curl_easy_cleanup(curl_);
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
