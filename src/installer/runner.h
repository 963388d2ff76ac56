#pragma once

#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"

namespace installer {

// Runs `name` with `args`, console attached, standard input the null device,
// with the environment `env` (and `name` found on its PATH).
platform::Error runCmd(const platform::Environment& env, const std::string& name,
                       const std::vector<std::string>& args);

// runCmd with `dir` as the command's working directory.
platform::Error runCmdIn(const platform::Environment& env, const std::string& dir,
                         const std::string& name, const std::vector<std::string>& args);

}  // namespace installer
