#include "platform/env.h"

#include <stdlib.h>

extern char** environ;

namespace platform {

std::optional<std::string> getEnv(const std::string& name) {
  const char* v = ::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string getEnvOr(const std::string& name) { return getEnv(name).value_or(""); }

bool setEnv(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

Environment currentEnvironment() {
  Environment env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

std::optional<std::string> lookupEnv(const EnvLookup& env, const std::string& name) {
  return env ? env(name) : getEnv(name);
}

}  // namespace platform
