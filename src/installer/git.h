#pragma once

#include "mirror/mirror.h"
#include "platform/error.h"

namespace installer {

// Installs git with the first package manager found, through sudo.
platform::Error InstallGit(const mirror::Mirrors& m);

}  // namespace installer
