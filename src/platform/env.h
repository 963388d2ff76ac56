#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// NAME=value entries, in the order a child receives them.
using Environment = std::vector<std::string>;

// A copy of the process's environment as it is at this moment: for start-up
// (the run context), the one place the process's own is read.
Environment currentEnvironment();

// The value of the first entry of `env` named `name`, or nothing when none
// is: the entry a child's own getenv would find. An entry without "=" names
// nothing.
std::optional<std::string> envValue(const Environment& env, std::string_view name);

// Gives the first entry named `name` the value `value`, in place, or
// appends one when there is none; later entries of that name stay, as
// setenv(3) leaves them.
void setEnvValue(Environment& env, std::string_view name, std::string_view value);

// A read-only view of one Environment, the way the layers that look
// variables up or start programs take it. It has no empty state, so a
// caller that forgets to name an environment does not compile, rather than
// quietly getting the process's own. It is made from the Environment itself
// (a copy that its own copies share), so it cannot outlive what it reads.
class EnvLookup {
 public:
  // Not explicit: wherever a lookup is taken, an Environment will do.
  EnvLookup(Environment env);

  // The variable's value, or nothing when it is unset (as envValue).
  std::optional<std::string> operator()(std::string_view name) const;

  // The entries, in the order a child receives them.
  const Environment& entries() const { return *env_; }

 private:
  std::shared_ptr<const Environment> env_;
};

}  // namespace platform
