#include "ui/colors.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/text.h"

namespace {

using ui::ColorLevel;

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

ColorLevel decide(const std::map<std::string, std::string>& env, bool tty) {
  ui::ColorInputs in{
      .getenv = [&env](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      },
      .stdoutIsTerminal = tty,
  };
  return ui::decideColorLevel(in);
}

constexpr bool kTty = true;
constexpr bool kPipe = false;

TEST(ColorLevel, FollowsTheEnvironmentAndWhetherStdoutIsATerminal) {
  using L = ColorLevel;
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool tty;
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
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(levelName(decide(c.env, c.tty)), levelName(c.want));
  }
}

TEST(ColorParams, GiveTheFixedValuesOfEachColourAtEachLevel) {
  struct Case {
    std::string_view hex;
    const char* trueColor;
    const char* c256;
    const char* c16;
  } cases[] = {
      {ui::ColorCyan, "38;2;0;191;255", "38;5;39", "94"},
      {ui::ColorGreen, "38;2;0;255;127", "38;5;48", "92"},
      {ui::ColorYellow, "38;2;255;215;0", "38;5;220", "93"},
      {ui::ColorRed, "38;2;255;69;0", "38;5;202", "91"},
      {ui::ColorGray, "38;2;128;128;128", "38;5;102", "90"},
      {ui::StyleStep.foreground, "38;2;65;105;225", "38;5;62", "94"},
      {"#00bfff", "38;2;0;191;255", "38;5;39", "94"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hex));
    EXPECT_EQ(ui::colorParams(c.hex, ColorLevel::TrueColor), c.trueColor);
    EXPECT_EQ(ui::colorParams(c.hex, ColorLevel::Ansi256), c.c256);
    EXPECT_EQ(ui::colorParams(c.hex, ColorLevel::Ansi16), c.c16);
    EXPECT_EQ(ui::colorParams(c.hex, ColorLevel::None), "");
  }
  EXPECT_EQ(ui::colorParams("#010203", ColorLevel::TrueColor), "38;2;1;2;3");
  EXPECT_EQ(ui::colorParams("#FF0000", ColorLevel::Ansi256), "38;5;196");
  EXPECT_EQ(ui::colorParams("#FF0000", ColorLevel::Ansi16), "91");
  EXPECT_EQ(ui::colorParams("", ColorLevel::TrueColor), "");
  EXPECT_EQ(ui::colorParams("red", ColorLevel::Ansi16), "");
}

TEST(Render, WrapsTagsAndTextsInTheLevelsSequences) {
  using L = ColorLevel;
  struct Case {
    const char* name;
    ui::Style style;
    std::optional<std::string_view> text;
    ColorLevel level;
    std::string want;
  } cases[] = {
      {"info tag plain", ui::StyleInfo, std::nullopt, L::None, "[INFO]"},
      {"info tag 16", ui::StyleInfo, std::nullopt, L::Ansi16, "\x1b[92m[INFO]\x1b[0m"},
      {"info tag 256", ui::StyleInfo, std::nullopt, L::Ansi256, "\x1b[38;5;48m[INFO]\x1b[0m"},
      {"warn tag 24-bit", ui::StyleWarn, std::nullopt, L::TrueColor,
       "\x1b[38;2;255;215;0m[WARN]\x1b[0m"},
      {"error tag 16", ui::StyleError, std::nullopt, L::Ansi16, "\x1b[91m[ERROR]\x1b[0m"},
      {"step tag 256", ui::StyleStep, std::nullopt, L::Ansi256, "\x1b[38;5;62m[STEP]\x1b[0m"},
      {"step tag 16", ui::StyleStep, std::nullopt, L::Ansi16, "\x1b[94m[STEP]\x1b[0m"},
      {"bold marker comes first", ui::StyleTitle, "T", L::Ansi16, "\x1b[1;94mT\x1b[0m"},
      {"bold at 24-bit", ui::StyleTitle, "T", L::TrueColor, "\x1b[1;38;2;0;191;255mT\x1b[0m"},
      {"bold dropped at none", ui::StyleTitle, "T", L::None, "T"},
      {"dim 256", ui::StyleDim, "x", L::Ansi256, "\x1b[38;5;102mx\x1b[0m"},
      {"success 24-bit", ui::StyleSuccess, "ok", L::TrueColor, "\x1b[38;2;0;255;127mok\x1b[0m"},
      {"bold without colour", ui::Style{.bold = true}, "b", L::Ansi16, "\x1b[1mb\x1b[0m"},
      {"no properties adds nothing", ui::Style{}, "p", L::TrueColor, "p"},
      {"empty text still opens and closes", ui::StyleDim, "", L::Ansi16, "\x1b[90m\x1b[0m"},
      {"tab becomes four blanks", ui::StyleDim, "\tx", L::None, "    x"},
      {"one line is never padded", ui::StyleDim, "ab  ", L::Ansi16, "\x1b[90mab  \x1b[0m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::render(c.style, c.text, c.level), c.want);
  }
}

TEST(Render, PadsMultiLineTextWithPlainBlanksToTheWidestLine) {
  using L = ColorLevel;
  struct Case {
    const char* name;
    std::string_view text;
    ColorLevel level;
    std::string want;
  } cases[] = {
      {"plain", "a\nbbb", L::None, "a  \nbbb"},
      {"each line coloured, blanks and line feeds outside", "a\nbbb", L::Ansi16,
       "\x1b[90ma\x1b[0m  \n\x1b[90mbbb\x1b[0m"},
      {"empty line gets open and close", "\nab", L::Ansi16, "\x1b[90m\x1b[0m  \n\x1b[90mab\x1b[0m"},
      {"trailing line feed makes an empty last line", "ab\n", L::None, "ab\n  "},
      {"CRLF counts as one line feed", "a\r\nbc", L::None, "a \nbc"},
      {"lone carriage return stays", "a\rb", L::None, "a\rb"},
      {"widths in columns", "中\nabc", L::None, "中 \nabc"},
      {"tabs widen before measuring", "\t\nab", L::None, "    \nab  "},
      {"escape sequences inside count zero", "\x1b[1mx\x1b[0m\nyy", L::None,
       "\x1b[1mx\x1b[0m \nyy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::render(ui::StyleDim, c.text, c.level), c.want);
  }
}

TEST(Render, DrawsARoundedBorderAroundPaddedLines) {
  ui::Style box{.roundedBorder = true,
                .borderColor = ui::ColorCyan,
                .padTop = 1,
                .padRight = 2,
                .padBottom = 1,
                .padLeft = 2};
  EXPECT_EQ(ui::render(box, "ab\n中文字", ColorLevel::None),
            "╭──────────╮\n"
            "│          │\n"
            "│  ab      │\n"
            "│  中文字  │\n"
            "│          │\n"
            "╰──────────╯");
  std::string open = "\x1b[38;5;39m";
  std::string close = "\x1b[0m";
  std::string side = open + "│" + close;
  EXPECT_EQ(ui::render(box, "x", ColorLevel::Ansi256),
            open + "╭─────╮" + close + "\n" + side + "     " + side + "\n" + side + "  x  " + side +
                "\n" + side + "     " + side + "\n" + open + "╰─────╯" + close);
}

TEST(StatusLines, ColourOnlyTheTag) {
  struct Case {
    std::string (*fn)(std::string_view);
    ui::Style style;
  } cases[] = {
      {ui::Info, ui::StyleInfo},
      {ui::Warn, ui::StyleWarn},
      {ui::Error, ui::StyleError},
      {ui::Step, ui::StyleStep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.style.tag));
    std::string tag = ui::render(c.style, std::nullopt, ui::colorLevel());
    EXPECT_EQ(c.fn("环境检测 \x1b"), tag + " 环境检测 \x1b");
    EXPECT_EQ(c.fn(""), tag + " ");
    EXPECT_EQ(platform::displayWidth(c.fn("")), c.style.tag.size() + 1);
  }
}

}  // namespace
