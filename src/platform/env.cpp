/*
 * Reads and edits environments held as lists of NAME=value strings. Lookup and replacement both
 * match entries through valueOf, so they agree on which entry a name means: the first match.
 */
#include "platform/env.h"

#include <utility>

extern char** environ;

namespace platform {
namespace {

// The entry's value when it is NAME=value for this name, else nothing.
std::optional<std::string_view> valueOf(std::string_view entry, std::string_view name) {
  // The size test guards the index after it. Looking for "PATH" in "PATHS=x" finds 'S' where '='
  // must be, so it is no match; "PATH=" matches with an empty value.
  if (entry.size() <= name.size() || entry[name.size()] != '=' || !entry.starts_with(name))
    return std::nullopt;
  return entry.substr(name.size() + 1);
}

}  // namespace

Environment currentEnvironment() {
  Environment env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

std::optional<std::string> envValue(const Environment& env, std::string_view name) {
  for (const std::string& entry : env) {
    if (std::optional<std::string_view> v = valueOf(entry, name)) return std::string(*v);
  }
  return std::nullopt;
}

void setEnvValue(Environment& env, std::string_view name, std::string_view value) {
  // Built before the list changes, so `value` may point into an entry of `env`.
  std::string entry(name);
  entry.append("=").append(value);
  for (std::string& e : env) {
    if (valueOf(e, name)) {
      e = std::move(entry);
      return;
    }
  }
  env.push_back(std::move(entry));
}

EnvLookup::EnvLookup(Environment env) : env_(std::make_shared<const Environment>(std::move(env))) {}

std::optional<std::string> EnvLookup::operator()(std::string_view name) const {
  return envValue(*env_, name);
}

}  // namespace platform
