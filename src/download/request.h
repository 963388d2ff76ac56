#pragma once

// What an attempt sends, and how its answers fail: the one request every
// connection of a download makes, and the failures that the connections
// of one attempt, or of a split one, report alike.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "download/retry_policy.h"
#include "platform/content_range.h"
#include "platform/env.h"
#include "platform/http.h"

namespace downloader {

struct DownloadOptions;

// A GET of `url` as every connection of a download makes it: the
// program's User-Agent, the stall and answer limits of `opts` with their
// texts, the proxy and certificate variables of `env`; bytes `from` to
// `last` (included) when given, with If-Range `ifRange` when not empty.
platform::HttpRequest downloadRequest(const std::string& url, const platform::Environment& env,
                                      const DownloadOptions& opts,
                                      std::optional<int64_t> from = std::nullopt,
                                      std::optional<int64_t> last = std::nullopt,
                                      std::string ifRange = "");

// What part requests send in If-Range, taken from the first answer.
struct Validator {
  std::string value;    // "" when the answer gave none that may be sent
  bool isEtag = false;  // else a Last-Modified date
};

// The first answer's strong ETag, else its Last-Modified: a weak ETag does
// not promise the same bytes. A value holding a control character is not
// sent back: in a request header a CR or LF would end the line there and
// let the server's text start a header of its own choosing.
Validator partValidator(std::string_view etag, std::string_view lastModified);

// A Content-Range as the texts show it: "bytes 0-9/10", "bytes 0-9/*", or
// "无可用的 Content-Range" when there is none that reads.
std::string rangeText(const std::optional<platform::ContentRange>& r);

// A 206 answer from another byte than `from`, or of another total.
Failure mismatchFailure(int64_t from, const std::optional<platform::ContentRange>& r);

// An answer that sent more than its range, `range` as rangeText gave it.
Failure overrunFailure(const std::string& range);

// An answer that ended after `got` of the `want` bytes it was to bring.
Failure shortFailure(int64_t got, int64_t want);

// An answer whose status is not taken; a 407 says what the user can do.
Failure statusFailure(const platform::HttpResponse& r);

// An exchange that failed in the HTTP layer, by its kind.
Failure exchangeFailure(const platform::HttpError& e);

}  // namespace downloader
