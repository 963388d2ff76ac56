#include "platform/http_handle.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>

#include <algorithm>

#include "platform/content_range.h"
#include "platform/text.h"
#include "platform/trust.h"

namespace platform::detail {
namespace {

constexpr long kBufferSize = 32768;

// A header line without the line end libcurl hands over with it.
std::string_view withoutLineEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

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

bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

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
    ex->etag.clear();
    ex->lastModified.clear();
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
  } else if (line.size() > 5 && ::strncasecmp(line.data(), "etag:", 5) == 0) {
    ex->etag = std::string(trimBlanks(withoutLineEnd(line.substr(5))));
  } else if (line.size() > 14 && ::strncasecmp(line.data(), "last-modified:", 14) == 0) {
    ex->lastModified = std::string(trimBlanks(withoutLineEnd(line.substr(14))));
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

// Called by libcurl about once a second even while nothing arrives.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return limitRanOut(*static_cast<State*>(user)) ? 1 : 0;
}

// What every request of the chain sends and accepts, and where the trusted
// roots come from.
void setRequest(CURL* h, State& ex) {
  const HttpRequest& req = *ex.req;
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
    if (!req.ifRange.empty()) {
      const std::string line = "If-Range: " + req.ifRange;
      ex.headers = curl_slist_append(ex.headers, line.c_str());
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, ex.headers);
    }
  }
}

// The callbacks that read the answers, and the limits that watch them.
void setCallbacks(CURL* h, State& ex) {
  const HttpRequest& req = *ex.req;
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

}  // namespace

void Exchange::State::respond() {
  responded = true;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  curl_off_t length = -1;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  response.contentLength = length;
  response.contentRange = parseContentRange(contentRange);
  response.unsatisfiedTotal = parseUnsatisfiedRange(contentRange);
  response.acceptsRanges = acceptsRanges;
  response.etag = etag;
  response.lastModified = lastModified;
  response.url = url;
  if (req->onResponse) callbackError = req->onResponse(response);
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

void configureHandle(State& ex) {
  setRequest(ex.curl, ex);
  setCallbacks(ex.curl, ex);
}

}  // namespace platform::detail
