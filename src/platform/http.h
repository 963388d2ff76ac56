#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/content_range.h"
#include "platform/error.h"
#include "platform/proxy.h"

namespace platform {

enum class HttpMethod { Head, Get };

// What the caller learns of the final response before its body.
struct HttpResponse {
  long status = 0;
  int64_t contentLength = -1;  // the declared length, -1 when none is declared
  // The final answer's Content-Range, when it carries one that reads.
  std::optional<ContentRange> contentRange;
  // N of a final "Content-Range: bytes */N" (a 416's way of saying the
  // whole is N bytes long).
  std::optional<int64_t> unsatisfiedTotal;
  // Whether it says "Accept-Ranges: bytes": the server serves parts of it.
  bool acceptsRanges = false;
  // Its ETag and Last-Modified as sent, "" when it has none: what tells one
  // version of the file from another.
  std::string etag;
  std::string lastModified;
  // The address it came from, after the redirects that led there.
  std::string url;
};

// Whether trying the same exchange again could end otherwise.
enum class HttpFailure {
  // No answer, or an answer cut short: name lookups, connections, time
  // limits, the stall limit, a body that broke off, a TLS handshake that
  // failed for any reason but the certificate.
  Transient,
  // The server's or the proxy's certificate did not verify: the same
  // certificate comes back the next time.
  Certificate,
  // The proxy answered the tunnel request with 407: it wants credentials
  // that the proxy URL does not give, or refuses the ones it gives.
  ProxyAuth,
  // What the request itself asks for cannot be done: a malformed or
  // unsupported URL, a bad redirect target, too many redirects, and any
  // other error of the HTTP library.
  Lasting,
  // onResponse or onBody failed; the caller knows why.
  Caller,
};

// An exchange's error and its kind; reads like any other Error.
class HttpError : public Error {
 public:
  HttpError(Error e, HttpFailure kind) : Error(std::move(e)), kind_(kind) {}
  HttpFailure kind() const { return kind_; }

 private:
  HttpFailure kind_;
};

// One exchange, redirects included. Each request of a chain takes the proxy
// that proxyFor gives for its URL, with the user name and password that
// URL holds (Basic authentication, percent-encoded characters decoded, as
// curl reads them); they never appear in an error. Server certificates are
// always verified
// against the system's roots (SSL_CERT_FILE and SSL_CERT_DIR, else the usual
// distribution locations); every request carries the caller's `userAgent`,
// and no other header of our own but the Range that `rangeFrom` asks for
// and the If-Range that `ifRange` gives.
struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  // Sent as the User-Agent of every request of the chain (none when empty):
  // some CDNs and firewalls refuse requests that carry none.
  std::string userAgent;
  // Sends "Range: bytes=N-" on every request of the chain, asking for the
  // body from byte N on. The server may still answer 200 with all of it.
  std::optional<int64_t> rangeFrom;
  // With rangeFrom: "Range: bytes=N-M", asking for bytes N to M (included).
  std::optional<int64_t> rangeLast;
  // With rangeFrom, when not empty: sent as "If-Range: <ifRange>" (an ETag
  // or a date), asking for the whole body instead when the file is no
  // longer the one it names.
  std::string ifRange;
  // Limit for the whole exchange: name lookups, connections, reading the
  // trusted roots at the first handshake, every redirect and the final
  // response. No limit when unset.
  std::optional<std::chrono::milliseconds> timeout;
  // Ends the exchange with `stallError` once no byte (headers included) has
  // arrived for this long, counted from the start. No limit when unset.
  std::optional<std::chrono::milliseconds> stallLimit;
  Error stallError;
  // Ends the exchange with `answerError` when an answer does not begin in
  // time: each connection (name lookup, TCP, a proxy's CONNECT answer, TLS
  // handshakes) must stand within this, and each status line must come
  // within this of its request being sent. No limit when unset.
  std::optional<std::chrono::milliseconds> answerLimit;
  Error answerError;
  // Called once for the final response: at its first body byte, or when it
  // turns out to have no body, or when its body fails after complete
  // headers. A failure ends the exchange and is returned as it is.
  std::function<Error(const HttpResponse&)> onResponse;
  // Called with each piece of the final body, at most 32 KiB at a time. A
  // failure ends the exchange and is returned as it is.
  std::function<Error(std::string_view)> onBody;
  // Where the proxy and certificate variables come from.
  EnvLookup env;
};

// Performs `req`, following 301, 302, 303, 307 and 308 answers that carry a
// Location to http or https targets, with the same method, at most ten
// requests in one chain. Returns the final response once its body has been
// handed over whole; a body shorter than its declared length is an error.
// Client errors read `Get "URL": cause` or `Head "URL": cause`.
std::expected<HttpResponse, HttpError> httpRequest(const HttpRequest& req);

}  // namespace platform
