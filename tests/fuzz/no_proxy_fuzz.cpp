// The NO_PROXY decision. Input lines: the URL, a NO_PROXY list, one more
// entry. The answer is always the configured proxy or a direct connection,
// adding an entry to the list can only take hosts off the proxy, and an
// entry that cannot be read matches nothing.

#include <algorithm>
#include <optional>
#include <string>

#include "fuzz/fuzz.h"
#include "platform/proxy.h"

namespace {

constexpr std::string_view kProxy = "http://127.0.0.1:9";

platform::EnvLookup envWith(const std::string& noProxy) {
  return platform::Environment{"HTTPS_PROXY=" + std::string(kProxy),
                               "HTTP_PROXY=" + std::string(kProxy), "NO_PROXY=" + noProxy};
}

// Whether `entry` is an address with a prefix longer than any address
// ("10.0.0.0/4294967304"): not a network, so it covers no host.
bool oversizePrefix(std::string_view entry) {
  size_t slash = entry.find('/');
  if (slash == std::string_view::npos || entry.find(',') != std::string_view::npos) return false;
  std::string_view bits = entry.substr(slash + 1);
  if (bits.empty() || bits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  bits.remove_prefix(std::min(bits.find_first_not_of('0'), bits.size()));
  return bits.size() > 3 || (bits.size() == 3 && bits > "128");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = fuzz::bytes(data, size);
  std::string url(fuzz::takeLine(rest));
  std::string list(fuzz::takeLine(rest));
  std::string extra(rest);

  std::string without = platform::proxyFor(url, envWith(""));
  std::string with = platform::proxyFor(url, envWith(list));
  std::string more = platform::proxyFor(url, envWith(list + "," + extra));
  for (const std::string* answer : {&without, &with, &more}) {
    FUZZ_CHECK(answer->empty() || *answer == kProxy);
  }
  if (without.empty()) FUZZ_CHECK(with.empty());
  if (with.empty()) FUZZ_CHECK(more.empty());
  if (oversizePrefix(extra)) FUZZ_CHECK(platform::proxyFor(url, envWith(extra)) == without);
  // "*" takes every host off the proxy.
  FUZZ_CHECK(platform::proxyFor(url, envWith(list + ",*")).empty());
  return 0;
}
