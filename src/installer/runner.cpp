// Placeholder until the runner lands.
#include "installer/runner.h"

#include "platform/process.h"

namespace installer {
platform::Error runCmd(const std::string& name, const std::vector<std::string>& args) {
  return platform::runAttached({name, args, std::nullopt});
}
}  // namespace installer
