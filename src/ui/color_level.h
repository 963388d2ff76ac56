#pragma once

// How many colours the terminal on standard output shows, if any.

#include "platform/env.h"

namespace ui {

enum class ColorLevel { None, Ansi16, Ansi256, TrueColor };

// What the colour-level decision looks at, injectable for tests.
struct ColorInputs {
  platform::EnvLookup getenv;  // empty: the process's own environment
  bool stdoutIsTerminal = false;
};

// Decides the level from the environment and whether stdout is a terminal.
ColorLevel decideColorLevel(const ColorInputs& in);

// The process's level: decided from the real environment at the first call
// and kept for the rest of the run.
ColorLevel colorLevel();

}  // namespace ui
