// Placeholder until the process runner lands.
#include "platform/process.h"

namespace platform {
std::string ExitStatus::text() const { return {}; }
std::string signalName(int) { return {}; }
std::expected<std::string, Error> lookPath(std::string_view name,
                                           const std::optional<std::string>&) {
  return std::unexpected(
      Error::fail("exec: \"" + std::string(name) + "\": executable file not found in $PATH"));
}
std::expected<std::string, Error> lookPath(std::string_view name) {
  return lookPath(name, std::nullopt);
}
Error runAttached(const Command& c) { return lookPath(c.name).error(); }
Error runInteractive(const Command& c) { return lookPath(c.name).error(); }
std::expected<std::string, Error> runCapture(const Command& c) {
  return std::unexpected(lookPath(c.name).error());
}
void initProcess() {}
}  // namespace platform
