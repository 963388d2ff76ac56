/*
 * Pins down the exact bytes that styling produces at four colour levels, from one hex colour up to
 * a whole status line. Tables of cases feed colorParams for the bare parameters, then render for
 * tags, single lines, padded blocks and bordered boxes. Expected strings are written out
 * literally, except for status lines: their tag is built by render at the level colorLevel
 * reports, so that test holds at whatever level is in use.
 */
#include "ui/colors.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

using ui::ColorLevel;

TEST(ColorParams, GiveTheFixedValuesOfEachColourAtEachLevel) {
  struct Case {
    std::string_view hex;
    const char* trueColor;
    const char* c256;
    // The 256-colour column uses the 6x6x6 cube, 16 + 36r + 6g + b, with the nearest of the steps
    // 0, 95, 135, 175, 215 and 255 per channel. 0;191;255 gives steps 0, 3 and 5, so 16 + 18 + 5 =
    // 39. Gray 128 goes to cube entry 102, not to the grey ramp, which holds 128 exactly at 244.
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
    // Without colour the result is empty even for a valid hex value.
    EXPECT_EQ(ui::colorParams(c.hex, ColorLevel::None), "");
  }
  // Each hex pair becomes a decimal number without leading zeros.
  EXPECT_EQ(ui::colorParams("#010203", ColorLevel::TrueColor), "38;2;1;2;3");
  EXPECT_EQ(ui::colorParams("#FF0000", ColorLevel::Ansi256), "38;5;196");
  EXPECT_EQ(ui::colorParams("#FF0000", ColorLevel::Ansi16), "91");
  // Text that is no hex colour gives no parameters instead of an error, so a style without a
  // foreground needs no special case.
  EXPECT_EQ(ui::colorParams("", ColorLevel::TrueColor), "");
  EXPECT_EQ(ui::colorParams("red", ColorLevel::Ansi16), "");
}

TEST(Render, WrapsTagsAndTextsInTheLevelsSequences) {
  using L = ColorLevel;
  struct Case {
    const char* name;
    ui::Style style;
    // nullopt renders the style's own tag. An empty string is a text of its own and does not fall
    // back to the tag.
    std::optional<std::string_view> text;
    ColorLevel level;
    // Bold and colour share one sequence, as in 1;94, and a reset follows the text. A style that
    // sets nothing adds no sequence, not even a reset.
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

// Each line is opened and reset on its own, and the fill comes after the reset. For "a\nbbb" the
// widest line is 3 columns, so "a" gets two uncoloured blanks.
TEST(Render, PadsMultiLineTextWithPlainBlanksToTheWidestLine) {
  using L = ColorLevel;
  struct Case {
    const char* name;
    // Line ends and tabs are settled before widths are measured: in "\t\nab" the tab is already
    // four blanks, so "ab" gets two more. Width is in columns, not bytes: 中 takes two, so it gets
    // one blank beside "abc".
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
  // The inner width is the widest line plus the side padding: 中文字 is 6 columns, and 2 + 6 + 2
  // gives 10 dashes. "ab" is filled up to 6 columns before the right padding. No line feed follows
  // the bottom edge.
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
  // Each side piece is opened and reset separately, so the blanks between the sides stay
  // uncoloured. The text "x" has no sequence because the box style sets neither foreground nor
  // bold.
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
    // The status functions take no level, so the expected tag has to ask for the current one.
    std::string tag = ui::render(c.style, std::nullopt, ui::colorLevel());
    // The message passes through unchanged, down to a lone escape character; the style touches the
    // tag alone.
    EXPECT_EQ(c.fn("环境检测 \x1b"), tag + " 环境检测 \x1b");
    EXPECT_EQ(c.fn(""), tag + " ");
    // Colour sequences count as zero columns, and the tags are ASCII, so their byte size equals
    // their width. The 1 is the blank that stays even when the message is empty.
    EXPECT_EQ(platform::displayWidth(c.fn("")), c.style.tag.size() + 1);
  }
}

}  // namespace
