// Placeholder until the measurements land.
#include "checker/sysinfo.h"

namespace checker {
double getDiskFreeGB() { return -1; }
int64_t getMemoryMB() { return -1; }
}  // namespace checker
