/*
 * Drives one exchange to its outcome on the calling thread, one blocking transfer per request.
 */
#include "platform/http.h"

#include "platform/http_exchange.h"

namespace platform {

std::expected<HttpResponse, HttpError> httpRequest(const HttpRequest& req) {
  detail::Exchange ex(req);
  for (;;) {
    if (std::optional<detail::HttpResult> r = ex.beginHop()) return std::move(*r);
    CURLcode rc = curl_easy_perform(ex.handle());
    // Empty only for a redirect to follow; endHop's cap of ten requests bounds the loop.
    if (std::optional<detail::HttpResult> r = ex.endHop(rc)) return std::move(*r);
  }
}

}  // namespace platform
