// Placeholder until this installation step lands.
#include "installer/node.h"

namespace installer {
platform::Error InstallNodeJS(const mirror::Mirrors&) { return {}; }
}  // namespace installer
