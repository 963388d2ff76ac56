/*
 * Builds the GET that a download's connections send and turns what goes wrong with an answer into
 * Failure values. The failure functions set the error text and the Fault, plus the numbers of the
 * answer where a status is at fault. They leave `have`, `knownTotal`, `part` and `retriesMade` at
 * their defaults; nextStep reads those too, so they have to be filled in before it is asked. No
 * state is kept between calls.
 */
#include "download/request.h"

#include <algorithm>
#include <utility>

#include "download/attempt.h"
#include "product.h"

namespace downloader {
namespace {

// Whether `value` may go back to the server in a request header.
bool sendable(std::string_view value) {
  return !value.empty() && std::none_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, a byte of 0x80 or more would compare as negative, so below 0x20, and a
    // value with UTF-8 text would be refused.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

// A proxy that wants credentials answers every try the same way, whatever
// the source: only the user can change that.
platform::Error proxyAuthError() {
  return platform::Error::fail(
      "代理服务器要求身份验证 (HTTP 407): 请在代理地址中写明用户名和密码, 如 "
      "http://用户名:密码@主机:端口");
}

}  // namespace

platform::HttpRequest downloadRequest(const std::string& url, const platform::Environment& env,
                                      const DownloadOptions& opts, std::optional<int64_t> from,
                                      std::optional<int64_t> last, std::string ifRange) {
  return {
      .method = platform::HttpMethod::Get,
      .url = url,
      .userAgent = product::userAgent(),
      .rangeFrom = from,
      .rangeLast = last,
      .ifRange = std::move(ifRange),
      .stallLimit = opts.stallLimit,
      .stallError = platform::Error::fail(stallText(opts.stallLimit)),
      .answerLimit = opts.answerLimit,
      .answerError = platform::Error::fail(answerText(opts.answerLimit)),
      .env = env,
  };
}

Validator partValidator(std::string_view etag, std::string_view lastModified) {
  // An empty ETag fails in sendable, so it falls through to the date just as a weak one does:
  // W/"a1" with a usable Last-Modified gives that date and isEtag false.
  if (!etag.starts_with("W/") && sendable(etag)) return {std::string(etag), true};
  if (sendable(lastModified)) return {std::string(lastModified), false};
  return {};
}

std::string rangeText(const std::optional<platform::ContentRange>& r) {
  if (!r) return "无可用的 Content-Range";
  return "bytes " + std::to_string(r->first) + "-" + std::to_string(r->last) + "/" +
         (r->total >= 0 ? std::to_string(r->total) : "*");
}

Failure mismatchFailure(int64_t from, const std::optional<platform::ContentRange>& r) {
  return {.error = platform::Error::fail("续传应答不符: 请求自第 " + std::to_string(from) +
                                         " 字节起的数据, 服务器给出 " + rangeText(r)),
          .fault = Fault::Mismatch};
}

Failure overrunFailure(const std::string& range) {
  return {
      .error = platform::Error::fail("续传应答超出范围: 服务器给出 " + range + ", 却发来更多数据"),
      .fault = Fault::Overrun};
}

Failure shortFailure(int64_t got, int64_t want) {
  return {.error = platform::Error::fail("下载不完整: 收到 " + std::to_string(got) +
                                         " 字节, 应有 " + std::to_string(want) + " 字节"),
          .fault = Fault::Short};
}

Failure statusFailure(const platform::HttpResponse& r) {
  // The fault stays Status even for a 407; nextStep gives up on it all the same, since 407 is
  // neither 403, 404 nor a 5xx.
  return {.error = r.status == 407 ? proxyAuthError()
                                   : platform::Error::fail("HTTP " + std::to_string(r.status)),
          .fault = Fault::Status,
          .status = r.status,
          .unsatisfiedTotal = r.unsatisfiedTotal};
}

Failure exchangeFailure(const platform::HttpError& e) {
  switch (e.kind()) {
    case platform::HttpFailure::Transient:
      return {.error = e, .fault = Fault::NoAnswer};
    case platform::HttpFailure::Certificate:
      return {.error = e, .fault = Fault::Certificate};
    case platform::HttpFailure::ProxyAuth:
      // The text in `e` is dropped for the one that tells the user where to put the credentials.
      return {.error = proxyAuthError(), .fault = Fault::ProxyAuth};
    case platform::HttpFailure::Lasting:
    case platform::HttpFailure::Caller:
      break;
  }
  // A kind without a case of its own would also end here, as a fault that nextStep does not retry.
  return {.error = e, .fault = Fault::Request};
}

}  // namespace downloader
