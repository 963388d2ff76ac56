// The reading of `node --version`: any output gives a row, never a crash,
// and the row is good exactly when the major version is at least 22.

#include "checker/checker.h"
#include "fuzz/fuzz.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view out = fuzz::bytes(data, size);
  checker::CheckResult r = checker::nodeResult(out);
  FUZZ_CHECK(r.Name == "Node.js");
  FUZZ_CHECK(r.Message.starts_with("v"));

  std::string version = platform::trimSpace(out);
  if (version.starts_with('v')) version.erase(0, 1);
  FUZZ_CHECK(r.OK == (checker::parseNodeMajor(version) >= 22));

  // The row itself must be printable whatever the version text holds.
  (void)checker::formatRow(r);
  return 0;
}
