/*
 * Measures free disk space and total memory by running df and free and picking one column from
 * their text. Each getter gets the output through capture and passes it to its parser, which works
 * on the text alone. A failed run and unreadable output both end as -1, so callers have one value
 * to test.
 */
#include "checker/sysinfo.h"

#include <cmath>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/numbers.h"
#include "platform/process.h"
#include "platform/text.h"

namespace checker {

namespace {

std::expected<std::string, platform::Error> capture(const platform::Environment& env,
                                                    std::string name,
                                                    std::vector<std::string> args) {
  return platform::runCapture(
      platform::Command{.name = std::move(name), .args = std::move(args), .env = env});
}

}  // namespace

double parseDfOutput(std::string_view out) {
  std::string trimmed = platform::trimSpace(out);
  std::vector<std::string_view> lines = platform::splitLines(trimmed);
  if (lines.size() < 2) return -1;
  // The last line skips the header: "/dev/sda1 50G 20G 28G 42% /" has "28G" at index 3, which
  // reads as 28.0.
  std::vector<std::string> fields = platform::fields(lines.back());
  if (fields.size() < 4) return -1;
  std::string_view avail = fields[3];
  if (avail.ends_with('G')) avail.remove_suffix(1);
  std::optional<double> gb = platform::parseFloat(avail);
  return gb && std::isfinite(*gb) ? *gb : -1;
}

int64_t parseFreeOutput(std::string_view out) {
  std::vector<std::string_view> lines = platform::splitLines(out);
  if (lines.size() < 2) return -1;
  std::vector<std::string> fields = platform::fields(lines[1]);
  if (fields.size() < 2) return -1;
  platform::IntParse total = platform::parseInt(fields[1]);
  // Only Ok passes, so an out-of-range total gives -1 rather than a clamped number.
  return total.status == platform::IntParse::Status::Ok ? total.value : -1;
}

double getDiskFreeGB(const platform::Environment& env) {
  // GNU df takes -BG; the df of other systems knows -g for the same unit.
  auto out = capture(env, "df", {"-BG", "/"});
  // Any error from the first run leads here; output that arrives but cannot be parsed does not.
  if (!out) out = capture(env, "df", {"-g", "/"});
  if (!out) return -1;
  return parseDfOutput(*out);
}

int64_t getMemoryMB(const platform::Environment& env) {
  auto out = capture(env, "free", {"-m"});
  if (!out) return -1;
  return parseFreeOutput(*out);
}

}  // namespace checker
