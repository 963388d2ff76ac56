// Placeholder until the bundle lookup lands.
#include "installer/assets.h"

namespace installer {
std::string assetPath(std::string_view) { return {}; }
}  // namespace installer
