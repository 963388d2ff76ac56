#pragma once

#include "mirror/mirror.h"
#include "platform/error.h"

namespace installer {

// Installs git with the first package manager found, through sudo.
platform::Error InstallGit(const mirror::Mirrors& m);

// The work of InstallGit: the first of apt-get, yum, dnf, pacman found in
// PATH installs git through sudo; no retry with the next one.
platform::Error installGitLinux();

}  // namespace installer
