#pragma once

// How many colours the terminal on standard output shows, if any.

#include "platform/env.h"

namespace ui {

enum class ColorLevel { None, Ansi16, Ansi256, TrueColor };

// What the colour-level decision looks at, injectable for tests.
struct ColorInputs {
  platform::EnvLookup env;
  bool stdoutIsTerminal = false;
};

// Decides the level from the environment and whether stdout is a terminal.
ColorLevel decideColorLevel(const ColorInputs& in);

// The level every render without one of its own uses: None until
// useColorLevel sets it, once at start-up, from the run's environment.
ColorLevel colorLevel();
void useColorLevel(ColorLevel level);

}  // namespace ui
