#include "installer/assets.h"

#include "platform/files.h"

namespace installer {

std::string assetPath(std::string_view filename) {
  std::expected<std::string, platform::Error> exe = platform::executablePath();
  if (!exe) return {};
  std::string path = platform::joinPath({platform::dirName(*exe), "assets", filename});
  // Any entry counts, and a link counts by what it points to.
  return platform::pathExists(path) ? path : std::string();
}

}  // namespace installer
