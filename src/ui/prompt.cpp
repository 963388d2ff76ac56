// Placeholder until the prompts land.
#include "ui/prompt.h"

namespace ui {
void initInput() {}
std::string Prompt(std::string_view) { return {}; }
std::string PromptDefault(std::string_view, std::string_view def) { return std::string(def); }
std::string PromptPassword(std::string_view) { return {}; }
bool Confirm(std::string_view, bool defaultYes) { return defaultYes; }
int64_t Menu(std::string_view, const std::vector<MenuOption>&) { return 1; }
}  // namespace ui
