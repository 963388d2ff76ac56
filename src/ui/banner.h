#pragma once

#include <string>

namespace ui {

// The start banner, the about screen and the completion screen, each
// written to standard output item by item.
void PrintBanner();
void PrintAbout();
void PrintComplete();

}  // namespace ui
