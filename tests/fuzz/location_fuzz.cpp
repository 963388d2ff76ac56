// Redirect targets: a base URL on the first line, the Location header's
// value after it. Whatever a server sends, resolving it gives a URL or an
// error text, and a resolved http(s) URL is one the proxy decision can read.

#include "fuzz/fuzz.h"
#include "platform/proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = fuzz::bytes(data, size);
  std::string base(fuzz::takeLine(rest));
  std::string location(rest);

  auto resolved = platform::resolveLocation(base, location);
  if (!resolved) {
    FUZZ_CHECK(!resolved.error().empty());
    return 0;
  }
  FUZZ_CHECK(!resolved->empty());
  (void)platform::parseUrlTarget(*resolved);
  return 0;
}
