#pragma once

#include <cstdint>

namespace checker {

// Free space of the root file system in GB, -1 when it cannot be measured.
double getDiskFreeGB();

// Total memory in MB, -1 when it cannot be measured.
int64_t getMemoryMB();

}  // namespace checker
