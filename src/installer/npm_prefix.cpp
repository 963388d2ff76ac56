#include "installer/npm_prefix.h"

#include <cstddef>

#include "platform/capture.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace installer {

namespace {

// The longest path the system takes (PATH_MAX, its terminating zero
// included): no longer one names a directory npm could have written.
constexpr size_t kMaxPrefixBytes = 4096;

}  // namespace

std::optional<std::string> npmPrefixFromOutput(std::string_view output) {
  if (output.ends_with('\n')) output.remove_suffix(1);
  // A longer answer is refused rather than cut: a part of a path is another
  // path.
  if (!output.starts_with('/') || output.size() > kMaxPrefixBytes) return std::nullopt;
  // One line of text: a second line, a carriage return, an escape sequence
  // or bytes that are not UTF-8 mean npm said something else as well, and
  // the answer goes on the console and into a start-up file. visibleText
  // changes exactly those bytes.
  if (platform::visibleText(output) != output) return std::nullopt;
  return std::string(output);
}

std::optional<std::string> npmGlobalPrefix(const platform::Environment& env,
                                           std::chrono::milliseconds limit) {
  auto run = platform::runCaptureApart({"npm", {"prefix", "-g"}, env}, limit);
  if (!run || run->timedOut || !run->status.success()) return std::nullopt;
  return npmPrefixFromOutput(run->output);
}

bool prefixNeedsAdmin(const std::string& prefix) {
  return !platform::canCreateBelow(platform::joinPath({prefix, "lib", "node_modules"}));
}

std::string userPrefix(const std::string& home) {
  std::string prefix = platform::joinPath({home, ".local"});
  if (!prefix.starts_with('/')) prefix = platform::absolutePath(prefix);
  return prefix;
}

platform::Environment withNpmSetting(platform::Environment env, std::string_view name,
                                     std::string_view value) {
  const std::string var = "npm_config_" + std::string(name);
  // Only the entry's side is lowered, so `name` must come in lower case or old entries stay. The
  // "=" test keeps longer names that merely begin the same.
  std::erase_if(env, [&var](const std::string& e) {
    return e.size() > var.size() && e[var.size()] == '=' &&
           platform::lowerAscii(std::string_view(e).substr(0, var.size())) == var;
  });
  env.push_back(var + "=" + std::string(value));
  return env;
}

}  // namespace installer
