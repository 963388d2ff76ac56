// Placeholder until this installation step lands.
#include "installer/git.h"

namespace installer {
platform::Error InstallGit(const mirror::Mirrors&) { return {}; }
}  // namespace installer
