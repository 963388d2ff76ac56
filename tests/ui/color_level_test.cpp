/*
 * Tests how environment variables and the kind of standard output together decide the colour
 * level. Each row of one table gives a set of variables, whether output is a terminal and the
 * level expected; decide() turns the row into the inputs of ui::decideColorLevel. The process's
 * own environment is not passed in, so the terminal running the tests is not an input.
 */
#include "ui/color_level.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

using ui::ColorLevel;

// Gives levels readable names, so a failed comparison prints "256" against "16" instead of raw
// enum values. The switch has no default, which lets a compiler warn when a new level is not
// handled.
const char* levelName(ColorLevel l) {
  switch (l) {
    case ColorLevel::None:
      return "none";
    case ColorLevel::Ansi16:
      return "16";
    case ColorLevel::Ansi256:
      return "256";
    case ColorLevel::TrueColor:
      return "24-bit";
  }
  return "?";
}

// Entries are built as "NAME=value" in the map's sorted order, so the order in which a row lists
// its variables cannot affect the result.
ColorLevel decide(const std::map<std::string, std::string>& env, bool tty) {
  platform::Environment entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  ui::ColorInputs in{.env = entries, .stdoutIsTerminal = tty};
  return ui::decideColorLevel(in);
}

// Named so that a table row reads as a terminal or a pipe instead of a bare true or false.
constexpr bool kTty = true;
constexpr bool kPipe = false;

TEST(ColorLevel, FollowsTheEnvironmentAndWhetherStdoutIsATerminal) {
  using L = ColorLevel;
  struct Case {
    const char* name;
    // A variable missing from the map is unset, while one mapped to "" is passed as "NAME=". Rows
    // cover the difference: an empty NO_COLOR with TERM=xterm still gives Ansi16.
    std::map<std::string, std::string> env;
    bool tty;
    // The rows fix precedence as well as single values. CLICOLOR_FORCE=1 acts as a floor: it
    // raises a pipe from None to Ansi16 but leaves a truecolor terminal at TrueColor, and NO_COLOR
    // still beats it. Case matters for TERM, where "XTERM-KITTY" gives None, but not for
    // COLORTERM, where "TrueColor" is accepted.
    ColorLevel want;
  } cases[] = {
      {"pipe", {{"TERM", "xterm-256color"}}, kPipe, L::None},
      {"pipe with truecolor", {{"COLORTERM", "truecolor"}}, kPipe, L::None},
      {"pipe forced", {{"CLICOLOR_FORCE", "1"}}, kPipe, L::Ansi16},
      {"pipe forced with 0", {{"CLICOLOR_FORCE", "0"}}, kPipe, L::None},
      {"NO_COLOR wins over a terminal",
       {{"NO_COLOR", "1"}, {"TERM", "xterm-256color"}},
       kTty,
       L::None},
      {"NO_COLOR wins over force", {{"NO_COLOR", "1"}, {"CLICOLOR_FORCE", "1"}}, kPipe, L::None},
      {"empty NO_COLOR counts as unset", {{"NO_COLOR", ""}, {"TERM", "xterm"}}, kTty, L::Ansi16},
      {"CI on a terminal", {{"CI", "true"}, {"TERM", "xterm-256color"}}, kTty, L::None},
      {"CI forced", {{"CI", "true"}, {"CLICOLOR_FORCE", "1"}}, kTty, L::Ansi16},
      {"CLICOLOR 0", {{"CLICOLOR", "0"}, {"TERM", "xterm-256color"}}, kTty, L::None},
      {"CLICOLOR 0 with force 0",
       {{"CLICOLOR", "0"}, {"CLICOLOR_FORCE", "0"}, {"TERM", "xterm"}},
       kTty,
       L::None},
      {"CLICOLOR 0 with force on a pipe",
       {{"CLICOLOR", "0"}, {"CLICOLOR_FORCE", "1"}},
       kPipe,
       L::Ansi16},
      {"CLICOLOR 0 with force keeps a richer terminal",
       {{"CLICOLOR", "0"}, {"CLICOLOR_FORCE", "1"}, {"TERM", "xterm-256color"}},
       kTty,
       L::Ansi256},
      {"CLICOLOR 1", {{"CLICOLOR", "1"}, {"TERM", "xterm"}}, kTty, L::Ansi16},
      {"force never lowers",
       {{"CLICOLOR_FORCE", "1"}, {"COLORTERM", "truecolor"}},
       kTty,
       L::TrueColor},
      {"force on a dumb terminal", {{"CLICOLOR_FORCE", "1"}, {"TERM", "dumb"}}, kTty, L::Ansi16},
      {"cloud shell", {{"GOOGLE_CLOUD_SHELL", "true"}, {"TERM", "dumb"}}, kTty, L::TrueColor},
      {"cloud shell other value", {{"GOOGLE_CLOUD_SHELL", "1"}}, kTty, L::None},
      {"truecolor", {{"COLORTERM", "truecolor"}, {"TERM", "xterm"}}, kTty, L::TrueColor},
      {"TrueColor in mixed case", {{"COLORTERM", "TrueColor"}}, kTty, L::TrueColor},
      {"24bit", {{"COLORTERM", "24bit"}}, kTty, L::TrueColor},
      {"truecolor under screen",
       {{"COLORTERM", "truecolor"}, {"TERM", "screen-256color"}},
       kTty,
       L::Ansi256},
      {"truecolor under screen in tmux",
       {{"COLORTERM", "truecolor"}, {"TERM", "screen-256color"}, {"TERM_PROGRAM", "tmux"}},
       kTty,
       L::TrueColor},
      {"COLORTERM yes", {{"COLORTERM", "yes"}, {"TERM", "dumb"}}, kTty, L::Ansi256},
      {"COLORTERM true", {{"COLORTERM", "true"}}, kTty, L::Ansi256},
      {"unknown COLORTERM falls to TERM",
       {{"COLORTERM", "rxvt"}, {"TERM", "xterm"}},
       kTty,
       L::Ansi16},
      {"alacritty", {{"TERM", "alacritty"}}, kTty, L::TrueColor},
      {"contour", {{"TERM", "contour"}}, kTty, L::TrueColor},
      {"rio", {{"TERM", "rio"}}, kTty, L::TrueColor},
      {"wezterm", {{"TERM", "wezterm"}}, kTty, L::TrueColor},
      {"ghostty", {{"TERM", "xterm-ghostty"}}, kTty, L::TrueColor},
      {"kitty", {{"TERM", "xterm-kitty"}}, kTty, L::TrueColor},
      {"kitty in capitals", {{"TERM", "XTERM-KITTY"}}, kTty, L::None},
      {"linux console", {{"TERM", "linux"}}, kTty, L::Ansi16},
      {"xterm", {{"TERM", "xterm"}}, kTty, L::Ansi16},
      {"xterm-256color", {{"TERM", "xterm-256color"}}, kTty, L::Ansi256},
      {"screen-256color", {{"TERM", "screen-256color"}}, kTty, L::Ansi256},
      {"xterm-color", {{"TERM", "xterm-color"}}, kTty, L::Ansi16},
      {"ansi", {{"TERM", "ansi"}}, kTty, L::Ansi16},
      {"vt100", {{"TERM", "vt100"}}, kTty, L::None},
      {"dumb", {{"TERM", "dumb"}}, kTty, L::None},
      {"empty TERM", {{"TERM", ""}}, kTty, L::None},
      {"no TERM", {}, kTty, L::None},
  };
  for (const Case& c : cases) {
    // Adds the row's name to any failure. The check is an EXPECT, so one bad row does not hide the
    // results of those after it.
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(levelName(decide(c.env, c.tty)), levelName(c.want));
  }
}

}  // namespace
