#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace checker {

// The name of each check, as its row shows it; the wizard recognises the
// rows it acts on by these same constants.
inline constexpr std::string_view kCheckOS = "操作系统";
inline constexpr std::string_view kCheckDisk = "磁盘空间";
inline constexpr std::string_view kCheckMemory = "内存";
inline constexpr std::string_view kCheckNodeJS = "Node.js";
inline constexpr std::string_view kCheckGit = "Git";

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

// Runs the five checks, then prints one row per check; never fails. The
// outside programs are looked up on the PATH of `env` and run with it.
CheckReport RunAllChecks(const platform::Environment& env);

// The five checks in the order RunAllChecks runs them.
CheckResult checkOS();
CheckResult checkDisk(const platform::Environment& env);
CheckResult checkMemory(const platform::Environment& env);
CheckResult checkNodeJS(const platform::Environment& env);
CheckResult checkGit(const platform::Environment& env);

// The results for a measured value; negative means "not measurable".
CheckResult diskResult(double freeGB);
CheckResult memoryResult(int64_t totalMB);

// The OS row's message for build-time ids ("linux", "amd64" -> "Linux/amd64");
// a platform id without a display name is shown as it is.
std::string osMessage(std::string_view platformId, std::string_view archId);

// The Node.js result for the output of a successful `node --version`.
CheckResult nodeResult(std::string_view versionOutput);

// The major version of a version text without its "v" ("22.1.0" -> 22):
// the part before the first ".", with an optional sign. A text that is not
// a number reads 0, so a node that answers oddly counts as too old and gets
// the install offered rather than trusted; a number beyond int64 reads as
// the nearest limit.
int64_t parseNodeMajor(std::string_view version);

// "%-12s ✓ %s" or "%-12s ✗ %s", padded in code points.
std::string formatRow(const CheckResult& r);

}  // namespace checker
