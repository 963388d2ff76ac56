// Prints the path assetPath found for its one argument in bundleDir(), after
// the warning a step prints for a file it refuses, so tests can copy this
// program around and see where it looks for its bundle.
#include "installer/assets.h"
#include "platform/output.h"
#include "ui/colors.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  installer::BundleLookup found = installer::assetPath(installer::bundleDir(), argv[1]);
  if (!found.refusal.empty()) platform::printLine(ui::Warn(found.refusal));
  platform::printLine(found.file ? found.file->path : "");
  return 0;
}
