// Runs the configuration step alone, as the installer does after the
// package is installed: answers on standard input, output on standard output.

#include "configure.h"
#include "platform/env.h"
#include "platform/startup.h"
#include "ui/prompt.h"

int main() {
  platform::initProcess();
  ui::initInput();
  configure::configureCorvale(platform::currentEnvironment());
  return 0;
}
