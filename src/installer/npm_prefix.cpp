/*
 * Finds the directory npm uses for global packages, tests whether it can be written, and prepares
 * the user's own prefix and an environment that selects it. The functions share no state, and
 * npmGlobalPrefix accepts npm's answer only through npmPrefixFromOutput.
 */
#include "installer/npm_prefix.h"

#include <algorithm>

#include "platform/capture.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace installer {

std::optional<std::string> npmPrefixFromOutput(std::string_view output) {
  // Only one newline comes off, so "/usr\n" gives "/usr", while "/usr\n\n" still holds a control
  // byte and is refused below.
  if (output.ends_with('\n')) output.remove_suffix(1);
  if (!output.starts_with('/')) return std::nullopt;
  // One line of printable text: a second line, a carriage return or any
  // other control byte means npm said something else as well.
  if (std::ranges::any_of(output, [](char c) {
        // Where char is signed, the bytes of a UTF-8 path are negative and would pass for control
        // bytes without the cast.
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7f;
      }))
    return std::nullopt;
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
