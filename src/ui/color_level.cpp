/*
 * Works out how many colours to use from environment variables and the terminal flag, and holds
 * the one level the process renders with. The decision reads nothing but its input and stores
 * nothing; its result takes effect only through useColorLevel.
 */
#include "ui/color_level.h"

#include <string>

#include "platform/text.h"

namespace ui {

ColorLevel decideColorLevel(const ColorInputs& in) {
  auto env = [&](const char* name) { return in.env(name).value_or(""); };
  // Checked first, so a non-empty NO_COLOR wins even over CLICOLOR_FORCE.
  if (!env("NO_COLOR").empty()) return ColorLevel::None;
  std::string force = env("CLICOLOR_FORCE");
  bool forced = !force.empty() && force != "0";
  if (env("CLICOLOR") == "0" && !forced) return ColorLevel::None;

  auto terminalLevel = [&] {
    if (!in.stdoutIsTerminal || !env("CI").empty()) return ColorLevel::None;
    if (env("GOOGLE_CLOUD_SHELL") == "true") return ColorLevel::TrueColor;
    std::string term = env("TERM");
    std::string colorterm = platform::toLower(env("COLORTERM"));
    if (colorterm == "24bit" || colorterm == "truecolor") {
      // TERM "screen..." is set by GNU screen, which before 5.0 does not
      // pass 24-bit colour on, and by tmux, which does and says so in
      // TERM_PROGRAM.
      if (term.starts_with("screen") && env("TERM_PROGRAM") != "tmux") return ColorLevel::Ansi256;
      return ColorLevel::TrueColor;
    }
    if (colorterm == "yes" || colorterm == "true") return ColorLevel::Ansi256;
    for (const char* t :
         {"alacritty", "contour", "rio", "wezterm", "xterm-ghostty", "xterm-kitty"}) {
      if (term == t) return ColorLevel::TrueColor;
    }
    if (term == "linux" || term == "xterm") return ColorLevel::Ansi16;
    // Must come before the plain "color" test, which "xterm-256color" would also pass and end at
    // 16 colours.
    if (term.find("256color") != std::string::npos) return ColorLevel::Ansi256;
    if (term.find("color") != std::string::npos || term.find("ansi") != std::string::npos) {
      return ColorLevel::Ansi16;
    }
    return ColorLevel::None;
  };
  ColorLevel level = terminalLevel();
  // Forcing only lifts None to 16 colours, for example when output goes to a pipe; a higher
  // detected level stays.
  if (level == ColorLevel::None && forced) return ColorLevel::Ansi16;
  return level;
}

namespace {

ColorLevel runLevel = ColorLevel::None;

}  // namespace

ColorLevel colorLevel() { return runLevel; }

void useColorLevel(ColorLevel level) { runLevel = level; }

}  // namespace ui
