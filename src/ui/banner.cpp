// Placeholder until the screens land.
#include "ui/banner.h"

namespace ui {
void PrintBanner() {}
void PrintAbout() {}
void PrintComplete() {}
}  // namespace ui
