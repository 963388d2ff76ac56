#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace installer {

// Runs `name` with `args`, console attached, standard input the null device.
platform::Error runCmd(const std::string& name, const std::vector<std::string>& args);

// runCmd with `dir` as the command's working directory.
platform::Error runCmdIn(const std::string& dir, const std::string& name,
                         const std::vector<std::string>& args);

}  // namespace installer
