#pragma once

// Reading URLs and resolving redirect targets, without a name lookup.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// What the proxy decision looks at in a URL.
struct UrlTarget {
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 without brackets
  long port = 0;       // the scheme's default when the URL names none
};

// The target of `url`, or nothing when it does not parse.
std::optional<UrlTarget> parseUrlTarget(std::string_view url);

// `location` (a redirect's Location header) resolved against `base`, the
// way a browser would; the error text says why it cannot be.
std::expected<std::string, std::string> resolveLocation(const std::string& base,
                                                        const std::string& location);

}  // namespace platform
