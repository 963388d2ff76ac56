#pragma once

// URL parts, redirect targets and the proxy decision, all without a name
// lookup.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Looks up one environment variable: its value, or nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The variable through `env`, or from the process's environment when `env`
// is empty.
std::optional<std::string> lookupEnv(const EnvLookup& env, const std::string& name);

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

// The proxy URL to use for a request to `url`, or "" for a direct
// connection. An https URL takes HTTPS_PROXY, else https_proxy; an http URL
// HTTP_PROXY, else http_proxy; empty values count as unset; ALL_PROXY is never
// read. NO_PROXY, else no_proxy, lists exceptions: "*" for every host, a
// domain for itself and its subdomains, ".domain" or "*.domain" for
// subdomains only, an entry with ":port" for that port only, an IP or CIDR
// for IP-literal hosts. localhost, 127.0.0.0/8 and ::1 always go direct; no
// name is looked up for the decision.
std::string proxyFor(std::string_view url, const EnvLookup& env);

}  // namespace platform
