#pragma once

// What the password database says about the user running this process.

#include <string>

namespace platform {

// The login shell the password database names for the real user of this
// process (its pw_shell), or "" when the user has no entry or the entry
// names none.
std::string passwdLoginShell();

}  // namespace platform
