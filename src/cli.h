#pragma once

namespace cli {

// Prints the sixteen-line help text.
void printHelp();

// Looks at the first argument: help, version or about print and return 0;
// anything else runs the wizard and returns its exit status.
int runMain(int argc, const char* const* argv);

}  // namespace cli
