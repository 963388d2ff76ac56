// Placeholder until this installation step lands.
#include "installer/corvale.h"

namespace installer {
platform::Error InstallCorvale(const mirror::Mirrors&) { return {}; }
}  // namespace installer
