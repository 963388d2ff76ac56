// Placeholder until the checks land.
#include "checker/checker.h"

namespace checker {
CheckReport RunAllChecks() { return {{}, true}; }
}  // namespace checker
