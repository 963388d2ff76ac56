#pragma once

#include <functional>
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

// Looks up one environment variable: its value, or nothing when unset. The
// layers that read variables take one, so tests can hand them a fixed set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The variable through `env`, or from the process's environment when `env`
// is empty.
std::optional<std::string> lookupEnv(const EnvLookup& env, const std::string& name);

}  // namespace platform
