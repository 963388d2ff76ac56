/*
 * Both public functions hand the text to a libcurl URL handle of their own, freed on return, and
 * read parts back through one helper as owned strings. No state outlives a call.
 */
#include "platform/url.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "platform/text.h"

namespace platform {
namespace {

using UrlPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// An absent part, such as a missing port, comes back as nullopt like any other failure. libcurl
// allocates the value, so it is copied and then released with curl_free.
std::optional<std::string> urlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, flags) != CURLUE_OK) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

std::optional<UrlTarget> parseUrlTarget(std::string_view url) {
  UrlPtr u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(),
                         CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  std::optional<std::string> scheme = urlPart(u.get(), CURLUPART_SCHEME);
  std::optional<std::string> host = urlPart(u.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  UrlTarget parts{lowerAscii(*scheme), lowerAscii(*host), 0};
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']')
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  if (std::optional<std::string> port = urlPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT))
    parts.port = std::atol(port->c_str());
  return parts;
}

std::expected<std::string, std::string> resolveLocation(const std::string& base,
                                                        const std::string& location) {
  UrlPtr u(curl_url(), curl_url_cleanup);
  if (!u) return std::unexpected("out of memory");
  curl_url_set(u.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME);
  std::optional<std::string> out;
  if (rc == CURLUE_OK) out = urlPart(u.get(), CURLUPART_URL);
  if (!out) {
    return std::unexpected("failed to parse Location header \"" + location +
                           "\": " + (rc == CURLUE_OK ? "bad URL" : curl_url_strerror(rc)));
  }
  return *out;
}

}  // namespace platform
