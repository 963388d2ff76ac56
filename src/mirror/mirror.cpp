// Placeholder until the probe lands.
#include "mirror/mirror.h"

namespace mirror {
std::string Mirrors::NodeDownloadURL(std::string_view) const { return {}; }
const Mirrors& defaultMirrors() {
  static const Mirrors m;
  return m;
}
const Mirrors& cnMirrors() {
  static const Mirrors m{.UseCN = true};
  return m;
}
Mirrors DetectNetwork() { return defaultMirrors(); }
bool canReach(const std::string&, std::chrono::milliseconds) { return false; }
}  // namespace mirror
