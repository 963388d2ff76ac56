#include "cli.h"
#include "platform/process.h"
#include "ui/prompt.h"

int main(int argc, char** argv) {
  platform::initProcess();
  ui::initInput();
  return runMain(argc, argv);
}
