// A test-only program: asks for a key on the terminal the way the installer
// does, then for one more line, so a test can watch echo and interrupts on a
// pseudo-terminal. With "--raw" it switches echo off without any guard, to
// show what an interrupted process would leave behind.
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/input.h"
#include "platform/output.h"
#include "platform/startup.h"
#include "platform/terminal.h"
#include "ui/prompt.h"

int main(int argc, char** argv) {
  platform::initProcess();
  ui::initInput();
  if (argc > 1 && std::string_view(argv[1]) == "--raw") {
    struct termios saved;
    platform::echoOff(STDIN_FILENO, &saved);
    platform::writeOut("API Key: ");
    platform::stdinReader().readLine();
    platform::restoreTerminal(STDIN_FILENO, saved);
    return 0;
  }
  std::string key = ui::PromptPassword("API Key");
  platform::printLine("key has " + std::to_string(key.size()) + " bytes");
  std::string next = ui::Prompt("next");
  platform::printLine("next was " + next);
  return 0;
}
