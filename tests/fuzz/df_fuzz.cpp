// The reading of `df -BG /` output and the disk row made from it.

#include <cmath>

#include "checker/checker.h"
#include "checker/sysinfo.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  double freeGB = checker::parseDfOutput(fuzz::bytes(data, size));
  // "nan" or "inf" from a broken df is no measurement.
  FUZZ_CHECK(std::isfinite(freeGB));
  checker::CheckResult r = checker::diskResult(freeGB);
  FUZZ_CHECK(!r.Message.empty());
  // Anything not measurable is skipped, never held against the user.
  if (freeGB < 0) FUZZ_CHECK(r.OK);
  (void)checker::formatRow(r);
  return 0;
}
