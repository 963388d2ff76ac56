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

// A copy of the process's environment as it is at this moment.
Environment currentEnvironment();

// The value of the first entry of `env` named `name`, or nothing when none
// is: the entry a child's own getenv would find. An entry without "=" names
// nothing.
std::optional<std::string> envValue(const Environment& env, std::string_view name);

// Gives the first entry named `name` the value `value`, in place, or
// appends one when there is none; later entries of that name stay, as
// setenv(3) leaves them.
void setEnvValue(Environment& env, std::string_view name, std::string_view value);

// Looks up one environment variable: its value, or nothing when unset. The
// layers that read variables take one, so tests can hand them a fixed set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The variable through `env`, or from the process's environment when `env`
// is empty.
std::optional<std::string> lookupEnv(const EnvLookup& env, const std::string& name);

// A lookup that reads a copy of `env`.
EnvLookup lookupIn(Environment env);

}  // namespace platform
