// Placeholder until the downloader lands.
#include "installer/download.h"

namespace installer {
platform::Error downloadFile(const std::string&, const std::string&) {
  return platform::Error::fail("not built");
}
}  // namespace installer
