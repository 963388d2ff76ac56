#pragma once

#include <string>

#include "mirror/mirror.h"
#include "platform/error.h"

namespace installer {

// Installs Node.js 22.13.1 into ~/.local/nodejs and puts it first on PATH.
platform::Error InstallNodeJS(const mirror::Mirrors& m);

}  // namespace installer
