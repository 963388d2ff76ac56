// Prints the path assetPath found for its one argument in bundleDir(), so
// tests can copy this program around and see where it looks for its bundle.
#include "installer/assets.h"
#include "platform/output.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::optional<installer::BundleFile> file = installer::assetPath(installer::bundleDir(), argv[1]);
  platform::printLine(file ? file->path : "");
  return 0;
}
