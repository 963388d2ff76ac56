#pragma once

#include <string>
#include <vector>

#include "ui/colors.h"

namespace ui {

// The start banner, the about screen and the completion screen, each
// written to standard output item by item.
void PrintBanner();
void PrintAbout();
void PrintComplete();

// The items of each screen at a colour level, in order, each ending with a
// line feed; the Print functions write each with one write.
std::vector<std::string> bannerItems(ColorLevel level);
std::vector<std::string> aboutItems(ColorLevel level);
std::vector<std::string> completeItems(ColorLevel level);

}  // namespace ui
