/*
 * Checks the text and colouring of the banner, about and completion screens. Each screen is a list
 * of strings, one per item, requested at a given colour level. The plain form is compared with
 * literal text, and the coloured forms are then checked for where their escape sequences open and
 * close. Widths are measured in terminal columns, because the text mixes ASCII, Chinese, emoji and
 * box-drawing characters whose byte counts say nothing about alignment.
 */
#include "ui/banner.h"

#include <gtest/gtest.h>

#include "addresses.h"
#include "platform/text.h"
#include "product.h"

namespace {

using ui::ColorLevel;

constexpr ColorLevel kLevels[] = {ColorLevel::None, ColorLevel::Ansi16, ColorLevel::Ansi256,
                                  ColorLevel::TrueColor};

// Keeps what follows the last line feed, even when empty: "a\nb\n" gives "a", "b" and "". That is
// why the tests call pop_back() on the result before counting rows.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1) {
    lines.emplace_back(text.substr(start, nl - start));
  }
  lines.emplace_back(text.substr(start));
  return lines;
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += s;
  return out;
}

// Drops everything from an escape character up to and including the next 'm'. The inner loop stops
// on the 'm' and the outer ++i steps over it, so this suits colour sequences only.
std::string stripEscapes(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b') {
      while (i < s.size() && s[i] != 'm') ++i;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

// Builds the sequence that should start a coloured run; bold puts "1;" before the colour. The
// colour parameters come from ui::colorParams itself, so these tests check where colour is placed,
// not which numbers are chosen.
std::string open(ColorLevel level, std::string_view hex, bool bold = false) {
  std::string params = bold ? "1;" : "";
  return "\x1b[" + params + ui::colorParams(hex, level) + "m";
}

TEST(Screens, EveryItemIsOneOrMoreLinesEndingInALineFeed) {
  for (ColorLevel level : kLevels) {
    for (const auto& items :
         {ui::bannerItems(level), ui::aboutItems(level), ui::completeItems(level)}) {
      for (const std::string& item : items) {
        ASSERT_FALSE(item.empty());
        EXPECT_EQ(item.back(), '\n');
      }
    }
  }
}

TEST(Banner, ShowsBlockLettersThenTheTitleLines) {
  std::vector<std::string> items = ui::bannerItems(ColorLevel::None);
  ASSERT_EQ(items.size(), 5u);
  std::vector<std::string> art = splitLines(items[0]);
  art.pop_back();  // after the item's final line feed
  // One blank row and six rows of letters.
  ASSERT_EQ(art.size(), 7u);
  // Row 0 is blank, so the first row with strokes sets the width that all the others must match.
  size_t width = platform::displayWidth(art[1]);
  EXPECT_GT(width, 50u);
  EXPECT_EQ(art[0], std::string(width, ' '));
  for (size_t i = 1; i < art.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(art[i][0], ' ') << "every row is indented";
    EXPECT_EQ(platform::displayWidth(art[i]), width) << "rows are padded to the widest";
    std::string strokes = platform::trimSpace(art[i]);
    // Each allowed character is erased wherever it occurs; anything left over is a stray one. The
    // characters are UTF-8 strings of several bytes, so the erase takes allowed.size() bytes
    // rather than one.
    for (std::string_view allowed : {"█", "═", "║", "╔", "╗", "╚", "╝", " "}) {
      for (size_t p; (p = strokes.find(allowed)) != std::string::npos;)
        strokes.erase(p, allowed.size());
    }
    EXPECT_EQ(strokes, "") << "only block and shadow characters";
  }
  EXPECT_EQ(items[1], "\n");
  EXPECT_EQ(items[2], "        Tavrin Installer v1.0.0 - Corvale 一键部署工具\n");
  EXPECT_EQ(items[3], "        Powered by Kelvane | https://www.kelvane.com\n");
  EXPECT_EQ(items[4], "\n");
}

// The plain level is left out, since it has no escape sequences to look for.
TEST(Banner, ColoursEveryArtLineOnItsOwnWithPaddingOutside) {
  for (ColorLevel level : {ColorLevel::Ansi16, ColorLevel::Ansi256, ColorLevel::TrueColor}) {
    SCOPED_TRACE(static_cast<int>(level));
    std::vector<std::string> items = ui::bannerItems(level);
    std::string title = open(level, ui::ColorCyan, true);
    std::vector<std::string> art = splitLines(items[0]);
    art.pop_back();
    size_t width = platform::displayWidth(art[1]);
    // Even the blank row opens and closes its colour, with nothing between, and its padding
    // follows the reset. Each row can thus be printed alone without leaving colour switched on.
    EXPECT_EQ(art[0], title + "\x1b[0m" + std::string(width, ' '));
    for (const std::string& row : art) {
      EXPECT_TRUE(row.starts_with(title)) << row;
      // Equal widths here also require displayWidth to count escape sequences as zero columns.
      EXPECT_EQ(platform::displayWidth(row), width);
    }
    EXPECT_EQ(items[2], title + "        Tavrin Installer v1.0.0 - Corvale 一键部署工具\x1b[0m\n");
    EXPECT_EQ(items[3], open(level, ui::ColorGray) +
                            "        Powered by Kelvane | https://www.kelvane.com\x1b[0m\n");
  }
}

TEST(About, IsElevenLinesWithTheAddressesAndNotice) {
  std::vector<std::string> items = ui::aboutItems(ColorLevel::None);
  EXPECT_EQ(items.size(), 11u);
  EXPECT_EQ(join(items),
            "\n"
            "Tavrin Installer v1.0.0\n"
            "\n"
            "  Corvale 智能 AI 助手一键部署工具\n"
            "  真正的跨平台支持 - Windows / Linux / macOS\n"
            "\n"
            "  🌐 官网:     https://www.kelvane.com\n"
            "  📦 GitHub:   https://github.com/kelvane/tavrin-installer\n"
            "\n"
            "  © 2026 Kelvane. All rights reserved.\n"
            "\n");

  for (ColorLevel level : {ColorLevel::Ansi16, ColorLevel::TrueColor}) {
    std::vector<std::string> coloured = ui::aboutItems(level);
    ASSERT_EQ(coloured.size(), 11u);
    EXPECT_EQ(coloured[1], open(level, ui::ColorCyan, true) + "Tavrin Installer v1.0.0\x1b[0m\n");
    EXPECT_EQ(coloured[9], open(level, ui::ColorGray) + "  " + std::string(product::kRightsNotice) +
                               "\x1b[0m\n");
    // Only items 1 and 9 carry colour; the other nine must equal their plain form exactly.
    for (size_t i : {0u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 10u}) EXPECT_EQ(coloured[i], items[i]) << i;
  }
}

TEST(Complete, DrawsTheBoxAtLevelNone) {
  std::vector<std::string> items = ui::completeItems(ColorLevel::None);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0], "\n");
  EXPECT_EQ(items[1], "  ✅ Corvale 安装完成！\n");
  EXPECT_EQ(items[2], "\n");
  EXPECT_EQ(items[4], "\n");
  // The GitHub line is the widest: 58 columns, so W = 62.
  std::string edge;
  // "─" takes several bytes in UTF-8, so the std::string constructor that repeats a single char
  // cannot build the edge.
  for (int i = 0; i < 62; ++i) edge += "─";
  EXPECT_EQ(items[3], "╭" + edge + "╮\n" +
                          "│                                                              │\n"
                          "│  感谢使用 Tavrin Installer!                                  │\n"
                          "│                                                              │\n"
                          "│    🌐 官网:     https://www.kelvane.com                      │\n"
                          "│    📦 GitHub:   https://github.com/kelvane/tavrin-installer  │\n"
                          "│                                                              │\n"
                          "│    访问 GitHub 获取最新版本和技术支持                        │\n"
                          "│                                                              │\n"
                          "╰" +
                          edge + "╯\n");
}

TEST(Complete, BoxLinesLineUpAtEveryLevel) {
  size_t widest = platform::displayWidth("  📦 GitHub:   " + std::string(addresses::kGitHubPage));
  // Adds two blanks of padding on each side and one column for each border: 58 + 4 + 2 = 64.
  size_t boxWidth = widest + 4 + 2;
  for (ColorLevel level : kLevels) {
    SCOPED_TRACE(static_cast<int>(level));
    std::vector<std::string> items = ui::completeItems(level);
    ASSERT_EQ(items.size(), 5u);
    std::vector<std::string> box = splitLines(items[3]);
    box.pop_back();
    // The top and bottom edges and eight rows between them.
    ASSERT_EQ(box.size(), 10u);
    for (const std::string& line : box) EXPECT_EQ(platform::displayWidth(line), boxWidth) << line;
    // Colour changes nothing but the escape sequences.
    EXPECT_EQ(stripEscapes(join(items)), join(ui::completeItems(ColorLevel::None)));
  }
}

// Every border piece must open and close its own colour. A reset inside the content would
// otherwise leave the right-hand border uncoloured.
TEST(Complete, ColoursTheBorderPiecesAndKeepsTheContentsColours) {
  for (ColorLevel level : {ColorLevel::Ansi16, ColorLevel::Ansi256, ColorLevel::TrueColor}) {
    SCOPED_TRACE(static_cast<int>(level));
    std::vector<std::string> items = ui::completeItems(level);
    EXPECT_EQ(items[1], open(level, ui::ColorGreen) + "  ✅ Corvale 安装完成！\x1b[0m\n");
    std::vector<std::string> box = splitLines(items[3]);
    std::string cyan = open(level, ui::ColorCyan);
    std::string side = cyan + "│\x1b[0m";
    EXPECT_TRUE(box[0].starts_with(cyan + "╭─")) << box[0];
    EXPECT_TRUE(box[0].ends_with("─╮\x1b[0m")) << box[0];
    EXPECT_TRUE(box[9].starts_with(cyan + "╰─")) << box[9];
    EXPECT_TRUE(box[9].ends_with("─╯\x1b[0m")) << box[9];
    // Rows 0 and 9 are the edges checked above; these are the rows with a bar at both ends.
    for (size_t i = 1; i <= 8; ++i) {
      EXPECT_TRUE(box[i].starts_with(side) && box[i].ends_with(side)) << box[i];
    }
    // The blank expected after the reset shows that the padding up to the right border lies
    // outside the title's colour.
    EXPECT_TRUE(box[2].starts_with(side + "  " + open(level, ui::ColorCyan, true) +
                                   "感谢使用 Tavrin Installer!\x1b[0m "))
        << box[2];
    // The two blanks before the grey text are outside its colour.
    EXPECT_TRUE(box[7].starts_with(side + "    " + open(level, ui::ColorGray) +
                                   "访问 GitHub 获取最新版本和技术支持\x1b[0m "))
        << box[7];
  }
}

TEST(Screens, CarryNoEscapeSequenceAtLevelNone) {
  for (const auto& items : {ui::bannerItems(ColorLevel::None), ui::aboutItems(ColorLevel::None),
                            ui::completeItems(ColorLevel::None)}) {
    // Joining the items first lets one search cover the whole screen.
    EXPECT_EQ(join(items).find('\x1b'), std::string::npos);
  }
}

}  // namespace
