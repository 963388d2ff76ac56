// Prints assetPath of its one argument, so tests can copy this program
// around and see where it looks for its bundle.
#include "installer/assets.h"
#include "platform/output.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  platform::printLine(installer::assetPath(argv[1]));
  return 0;
}
