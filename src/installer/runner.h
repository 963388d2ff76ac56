#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace installer {

// Runs `name` with `args`, console attached, standard input the null device.
platform::Error runCmd(const std::string& name, const std::vector<std::string>& args);

}  // namespace installer
