#pragma once

#include <string>
#include <vector>

namespace checker {

// The outcome of one environment check.
struct CheckResult {
  std::string Name;
  bool OK = false;
  std::string Message;
};

struct CheckReport {
  std::vector<CheckResult> checks;  // always five, in fixed order
  bool allOK = false;
};

// Runs the five checks, then prints one row per check; never fails.
CheckReport RunAllChecks();

}  // namespace checker
