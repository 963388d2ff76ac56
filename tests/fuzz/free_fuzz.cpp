// The reading of `free -m` output and the memory row made from it.

#include "checker/checker.h"
#include "checker/sysinfo.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t totalMB = checker::parseFreeOutput(fuzz::bytes(data, size));
  checker::CheckResult r = checker::memoryResult(totalMB);
  FUZZ_CHECK(!r.Message.empty());
  if (totalMB < 0) FUZZ_CHECK(r.OK);
  (void)checker::formatRow(r);
  return 0;
}
