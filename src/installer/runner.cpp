#include "installer/runner.h"

#include "platform/process.h"

namespace installer {

platform::Error runCmd(const std::string& name, const std::vector<std::string>& args) {
  return runCmdIn("", name, args);
}

platform::Error runCmdIn(const std::string& dir, const std::string& name,
                         const std::vector<std::string>& args) {
  // The environment as it is now: PATH may have grown since the start.
  return platform::runAttached({name, args, std::nullopt, dir});
}

}  // namespace installer
