// The NO_PROXY decision. Input lines: the URL, a NO_PROXY list, one more
// entry. The answer is always the configured proxy or a direct connection,
// and adding an entry to the list can only take hosts off the proxy.

#include <optional>
#include <string>

#include "fuzz/fuzz.h"
#include "platform/proxy.h"

namespace {

constexpr std::string_view kProxy = "http://127.0.0.1:9";

platform::EnvLookup envWith(std::string noProxy) {
  return [noProxy = std::move(noProxy)](const std::string& name) -> std::optional<std::string> {
    if (name == "HTTPS_PROXY" || name == "HTTP_PROXY") return std::string(kProxy);
    if (name == "NO_PROXY") return noProxy;
    return std::nullopt;
  };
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
  // "*" takes every host off the proxy.
  FUZZ_CHECK(platform::proxyFor(url, envWith(list + ",*")).empty());
  return 0;
}
