/*
 * Takes a snapshot of the process's surroundings, then answers lookups from it and changes PATH in
 * that copy alone.
 */
#include "installer/context.h"

#include "installer/assets.h"
#include "platform/account.h"

namespace installer {

RunContext RunContext::fromProcess() {
  RunContext ctx{.env = platform::currentEnvironment(), .assetsDir = bundleDir()};
  // An unset, an empty and a relative SHELL such as "bash" all fail this test alike.
  if (!ctx.var("SHELL").value_or("").starts_with('/'))
    ctx.passwdShell = platform::passwdLoginShell();
  return ctx;
}

std::optional<std::string> RunContext::var(std::string_view name) const {
  return platform::envValue(env, name);
}

std::string RunContext::home() const { return var("HOME").value_or(""); }

std::string RunContext::tmpDir() const {
  std::string dir = var("TMPDIR").value_or("");
  return dir.empty() ? "/tmp" : dir;
}

void RunContext::putFirstOnPath(std::string_view dir) {
  // The new value is complete before env changes, so `dir` may point into the old one.
  std::string path(dir);
  path.append(":").append(var("PATH").value_or(""));
  platform::setEnvValue(env, "PATH", path);
}

}  // namespace installer
