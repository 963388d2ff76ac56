#include "checker/checker.h"

#include <expected>

#include "checker/sysinfo.h"
#include "platform/numbers.h"
#include "platform/output.h"
#include "platform/process.h"
#include "platform/text.h"
#include "target.h"
#include "ui/colors.h"

namespace checker {

namespace {

// The id of the platform this binary was built for; the processor's is
// target::kArchId.
#if defined(__linux__)
constexpr std::string_view kPlatformId = "linux";
#elif defined(__APPLE__)
constexpr std::string_view kPlatformId = "darwin";
#elif defined(_WIN32)
constexpr std::string_view kPlatformId = "windows";
#elif defined(__FreeBSD__)
constexpr std::string_view kPlatformId = "freebsd";
#else
constexpr std::string_view kPlatformId = "unknown";
#endif

constexpr std::string_view kNotMeasurable = "无法检测，跳过";
constexpr std::string_view kNoVersion = "无法获取版本";

// Finds `name` on the PATH of `env` (a match through a relative entry
// counts as missing) and runs it with --version. nullopt when it is not
// found, otherwise the run's outcome.
std::optional<std::expected<std::string, platform::Error>> runVersion(
    std::string_view name, const platform::Environment& env) {
  if (!platform::lookPath(name, env)) return std::nullopt;
  return platform::runCapture(
      platform::Command{.name = std::string(name), .args = {"--version"}, .env = env});
}

}  // namespace

std::string osMessage(std::string_view platformId, std::string_view archId) {
  std::string_view display = platformId;
  if (platformId == "windows") display = "Windows";
  if (platformId == "linux") display = "Linux";
  if (platformId == "darwin") display = "macOS";
  return std::string(display) + "/" + std::string(archId);
}

CheckResult checkOS() {
  return {std::string(kCheckOS), true, osMessage(kPlatformId, target::kArchId)};
}

CheckResult diskResult(double freeGB) {
  if (freeGB < 0) return {std::string(kCheckDisk), true, std::string(kNotMeasurable)};
  CheckResult r{std::string(kCheckDisk), freeGB >= 1.0,
                platform::formatFixed1(freeGB) + " GB 可用"};
  if (!r.OK) r.Message += " (需要至少 1 GB)";
  return r;
}

CheckResult memoryResult(int64_t totalMB) {
  if (totalMB < 0) return {std::string(kCheckMemory), true, std::string(kNotMeasurable)};
  CheckResult r{std::string(kCheckMemory), totalMB >= 512, std::to_string(totalMB) + " MB"};
  if (!r.OK) r.Message += " (建议至少 512 MB)";
  return r;
}

CheckResult checkDisk(const platform::Environment& env) { return diskResult(getDiskFreeGB(env)); }

CheckResult checkMemory(const platform::Environment& env) { return memoryResult(getMemoryMB(env)); }

int64_t parseNodeMajor(std::string_view version) {
  std::string_view major = version.substr(0, version.find('.'));
  platform::IntParse p = platform::parseInt(major);
  // An out-of-range value comes back clamped, which is the reading wanted.
  return p.status == platform::IntParse::Status::Invalid ? 0 : p.value;
}

CheckResult nodeResult(std::string_view versionOutput) {
  std::string ver = platform::trimSpace(versionOutput);
  if (ver.starts_with('v')) ver.erase(0, 1);
  if (parseNodeMajor(ver) >= 22) return {std::string(kCheckNodeJS), true, "v" + ver};
  return {std::string(kCheckNodeJS), false, "v" + ver + " (需要 v22+)"};
}

CheckResult checkNodeJS(const platform::Environment& env) {
  auto run = runVersion("node", env);
  if (!run) return {std::string(kCheckNodeJS), false, "未安装 (需要 v22+)"};
  if (!*run) return {std::string(kCheckNodeJS), false, std::string(kNoVersion)};
  return nodeResult(**run);
}

CheckResult checkGit(const platform::Environment& env) {
  auto run = runVersion("git", env);
  if (!run) return {std::string(kCheckGit), false, "未安装"};
  if (!*run) return {std::string(kCheckGit), false, std::string(kNoVersion)};
  return {std::string(kCheckGit), true, platform::trimSpace(**run)};
}

std::string formatRow(const CheckResult& r) {
  return platform::padRight(r.Name, 12) + (r.OK ? " ✓ " : " ✗ ") + r.Message;
}

CheckReport RunAllChecks(const platform::Environment& env) {
  CheckReport report;
  report.checks = {checkOS(), checkDisk(env), checkMemory(env), checkNodeJS(env), checkGit(env)};
  // Printed from the same list the wizard receives, so the rows the user
  // sees are exactly what the plan is made from.
  report.allOK = true;
  for (const CheckResult& r : report.checks) {
    platform::printLine(r.OK ? ui::Info(formatRow(r)) : ui::Warn(formatRow(r)));
    report.allOK = report.allOK && r.OK;
  }
  return report;
}

}  // namespace checker
