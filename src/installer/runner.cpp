/*
 * Both calls end in one platform::runAttached: runCmd hands runCmdIn an empty directory, and the
 * braces there must keep the order name, args, env, dir.
 */
#include "installer/runner.h"

#include "platform/process.h"

namespace installer {

platform::Error runCmd(const platform::Environment& env, const std::string& name,
                       const std::vector<std::string>& args) {
  return runCmdIn(env, "", name, args);
}

platform::Error runCmdIn(const platform::Environment& env, const std::string& dir,
                         const std::string& name, const std::vector<std::string>& args) {
  return platform::runAttached({name, args, env, dir});
}

}  // namespace installer
