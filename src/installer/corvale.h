#pragma once

#include "mirror/mirror.h"
#include "platform/error.h"

namespace installer {

// Installs the assistant package globally with npm.
platform::Error InstallCorvale(const mirror::Mirrors& m);

}  // namespace installer
