#include "platform/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "platform/numbers.h"
#include "platform/text.h"

namespace platform {
namespace {

// The first of the two variables that holds a non-empty value, or "".
std::string firstSet(const EnvLookup& env, const std::string& a, const std::string& b) {
  for (const std::string* name : {&a, &b}) {
    std::optional<std::string> v = env(*name);
    if (v && !v->empty()) return *v;
  }
  return {};
}

// An IP address in network byte order; IPv4-mapped IPv6 addresses count as
// IPv4, so one rule covers both spellings.
struct Ip {
  int family = 0;  // AF_INET or AF_INET6
  unsigned char bytes[16] = {};
  size_t size() const { return family == AF_INET ? 4 : 16; }
};

std::optional<Ip> parseIp(const std::string& s) {
  Ip ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes) == 1) {
    ip.family = AF_INET;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes) != 1) return std::nullopt;
  ip.family = AF_INET6;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(ip.bytes, kMapped, 12) == 0) {
    std::memmove(ip.bytes, ip.bytes + 12, 4);
    std::memset(ip.bytes + 4, 0, 12);
    ip.family = AF_INET;
  }
  return ip;
}

bool sameNetwork(const Ip& a, const Ip& b, int bits) {
  if (a.family != b.family || bits < 0 || static_cast<size_t>(bits) > a.size() * 8) return false;
  int full = bits / 8;
  if (std::memcmp(a.bytes, b.bytes, static_cast<size_t>(full)) != 0) return false;
  int rest = bits % 8;
  if (rest == 0) return true;
  unsigned mask = (0xffu << (8 - rest)) & 0xffu;
  return (a.bytes[full] & mask) == (b.bytes[full] & mask);
}

bool isLoopback(const std::string& host) {
  if (host == "localhost") return true;
  std::optional<Ip> ip = parseIp(host);
  if (!ip) return false;
  if (ip->family == AF_INET) return ip->bytes[0] == 127;
  static constexpr unsigned char kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip->bytes, kOne, 16) == 0;
}

// The port an entry names after its ":". An empty text or "0" names none
// (any port will do); a number too large for any port names one that no URL
// has. Anything else ("8443x", " 8443", "abc") is no port at all, and the
// entry covers nothing: a typo must not widen the exception to every port.
std::optional<int64_t> entryPort(std::string_view text) {
  if (text.empty()) return 0;
  IntParse p = parseInt(text);
  if (p.status == IntParse::Status::Invalid) return std::nullopt;
  return p.value;
}

// Whether one NO_PROXY entry (trimmed, lower case, not empty) covers the host.
bool noProxyEntryMatches(std::string entry, const UrlTarget& url) {
  if (entry == "*") return true;
  if (size_t slash = entry.find('/'); slash != std::string::npos) {
    std::optional<Ip> net = parseIp(entry.substr(0, slash));
    std::optional<Ip> host = parseIp(url.host);
    std::string_view bitsText = std::string_view(entry).substr(slash + 1);
    // No prefix has more than three digits; a longer text must not be read
    // as a short one ("/4294967304" as "/8").
    if (!net || !host || bitsText.empty() || bitsText.size() > 3 ||
        !std::all_of(bitsText.begin(), bitsText.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    return sameNetwork(*net, *host, static_cast<int>(parseInt(bitsText).value));
  }

  std::optional<int64_t> port = 0;
  if (entry.front() == '[') {
    size_t close = entry.find(']');
    if (close == std::string::npos) return false;
    std::string rest = entry.substr(close + 1);
    if (rest.size() > 1 && rest.front() == ':') port = entryPort(std::string_view(rest).substr(1));
    entry = entry.substr(1, close - 1);
  } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
    size_t colon = entry.find(':');
    port = entryPort(std::string_view(entry).substr(colon + 1));
    entry.resize(colon);
  }
  if (!port || (*port != 0 && *port != url.port)) return false;
  if (entry.empty()) return false;

  if (std::optional<Ip> ip = parseIp(entry)) {
    std::optional<Ip> host = parseIp(url.host);
    return host && sameNetwork(*ip, *host, static_cast<int>(ip->size() * 8));
  }
  if (entry.starts_with("*.")) entry.erase(0, 1);
  if (entry.front() == '.') return url.host.ends_with(entry);
  return url.host == entry || url.host.ends_with("." + entry);
}

bool noProxyMatches(std::string_view list, const UrlTarget& url) {
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    if (comma == std::string_view::npos) comma = list.size();
    std::string entry = lowerAscii(trimBlanks(list.substr(pos, comma - pos)));
    pos = comma + 1;
    if (!entry.empty() && noProxyEntryMatches(entry, url)) return true;
  }
  return false;
}
}  // namespace

std::string proxyFor(std::string_view url, const EnvLookup& env) {
  std::optional<UrlTarget> parts = parseUrlTarget(url);
  if (!parts) return {};
  std::string proxy;
  if (parts->scheme == "https") {
    proxy = firstSet(env, "HTTPS_PROXY", "https_proxy");
  } else if (parts->scheme == "http") {
    proxy = firstSet(env, "HTTP_PROXY", "http_proxy");
  }
  if (proxy.empty() || isLoopback(parts->host)) return {};
  if (noProxyMatches(firstSet(env, "NO_PROXY", "no_proxy"), *parts)) return {};
  return proxy;
}

std::string hideProxyCredentials(std::string_view text, std::string_view proxy) {
  size_t start = proxy.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  // Everything up to the last "@" counts as the user information: a
  // password may hold an "@" or a "/" of its own, and hiding too much is
  // better than showing a piece.
  const size_t at = proxy.rfind('@');
  std::string out(text);
  if (at == std::string_view::npos || at <= start) return out;
  const std::string_view userInfo = proxy.substr(start, at - start);
  const size_t colon = userInfo.find(':');
  const std::string_view password =
      colon == std::string_view::npos ? std::string_view() : userInfo.substr(colon + 1);
  for (std::string_view secret : {userInfo, password}) {
    if (secret.empty()) continue;
    for (size_t pos = out.find(secret); pos != std::string::npos; pos = out.find(secret, pos + 3)) {
      out.replace(pos, secret.size(), "***");
    }
  }
  return out;
}

}  // namespace platform
