// Placeholder until the styles land.
#include "ui/colors.h"

namespace ui {
ColorLevel decideColorLevel(const ColorInputs&) { return ColorLevel::None; }
ColorLevel colorLevel() { return ColorLevel::None; }
std::string colorParams(std::string_view, ColorLevel) { return {}; }
std::string render(const Style& s, std::optional<std::string_view> text, ColorLevel) {
  return std::string(text.value_or(s.tag));
}
std::string render(const Style& s) { return render(s, std::nullopt, colorLevel()); }
std::string render(const Style& s, std::string_view text) { return render(s, text, colorLevel()); }
std::string Info(std::string_view msg) { return render(StyleInfo) + " " + std::string(msg); }
std::string Warn(std::string_view msg) { return render(StyleWarn) + " " + std::string(msg); }
std::string Error(std::string_view msg) { return render(StyleError) + " " + std::string(msg); }
std::string Step(std::string_view msg) { return render(StyleStep) + " " + std::string(msg); }
}  // namespace ui
