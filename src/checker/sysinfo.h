#pragma once

#include <cstdint>
#include <string_view>

#include "platform/env.h"

namespace checker {

// Free space of the root file system in GB, -1 when it cannot be measured;
// df is found on the PATH of `env` and runs with it.
double getDiskFreeGB(const platform::Environment& env);

// Total memory in MB, -1 when it cannot be measured; free is found on the
// PATH of `env` and runs with it.
int64_t getMemoryMB(const platform::Environment& env);

// Reads the available space from the output of `df -BG /` or `df -g /`: the
// fourth field of the last line of the trimmed output, one trailing "G"
// dropped. -1 when there is no such field or it is not a finite number: a
// broken df that prints "nan" or "inf" has measured nothing, and either
// value would otherwise pass or fail the disk check at random.
double parseDfOutput(std::string_view out);

// Reads the total from the output of `free -m`: the second field of the
// second line (the output is not trimmed first). -1 when there is no such
// field or it is not an integer.
int64_t parseFreeOutput(std::string_view out);

}  // namespace checker
