#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace installer {

// What one run of the installer reads from its surroundings, taken once at
// its start and handed to every step: the environment the steps look
// variables up in and give the programs they start, and the offline
// bundle's directory. Steps never read or change the process's own
// environment, so what one step changes (Node.js going first on PATH)
// reaches exactly the steps it is passed to.
struct RunContext {
  platform::Environment env;
  // The offline bundle's directory ("assets" beside the executable); ""
  // when the executable's own path is unknown, which means no bundle.
  std::string assetsDir;
  // The login shell the password database names for the user, "" for
  // none; looked up at start only when SHELL is not an absolute path, which
  // decides otherwise.
  std::string passwdShell;

  // The process's environment as it is now, the bundle beside the running
  // executable, and the user's entry in the password database.
  static RunContext fromProcess();

  // The variable's value, or nothing when it is unset.
  std::optional<std::string> var(std::string_view name) const;
  // HOME as it is: "" when unset.
  std::string home() const;
  // Where private temporary directories go: TMPDIR, or /tmp when it is
  // unset or empty.
  std::string tmpDir() const;

  // Puts `dir` first on PATH ("dir:" + the old value, "" when unset), for
  // every later lookup and every program started after.
  void putFirstOnPath(std::string_view dir);
};

}  // namespace installer
