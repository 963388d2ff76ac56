#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// NAME=value entries, in the order a child receives them.
using Environment = std::vector<std::string>;

// The variable's value, or nothing when it is unset.
std::optional<std::string> getEnv(const std::string& name);

// The variable's value, or "" when it is unset.
std::string getEnvOr(const std::string& name);

// Sets a variable of the running process; every later lookup and child sees it.
bool setEnv(const std::string& name, const std::string& value);

// A copy of the process's environment as it is at this moment.
Environment currentEnvironment();

}  // namespace platform
