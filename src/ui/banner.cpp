/*
 * Builds the installer's three fixed screens as lists of ready-to-write strings and sends them to
 * standard output one string at a time. The item functions depend only on the level they are given
 * and on constants, so their result can be compared without a terminal. The Print functions pass
 * in colorLevel(), which is None until useColorLevel has run, so a screen printed before that call
 * comes out without colour.
 */
#include "ui/banner.h"

#include <string_view>

#include "addresses.h"
#include "platform/output.h"
#include "product.h"

namespace ui {
namespace {

// CORVALE in block letters with a double-line shadow; the empty first line
// gives the art some air below the shell prompt.
constexpr std::string_view kArt =
    "\n"
    "  ██████╗ ██████╗ ██████╗ ██╗   ██╗ █████╗ ██╗     ███████╗\n"
    " ██╔════╝██╔═══██╗██╔══██╗██║   ██║██╔══██╗██║     ██╔════╝\n"
    " ██║     ██║   ██║██████╔╝██║   ██║███████║██║     █████╗\n"
    " ██║     ██║   ██║██╔══██╗╚██╗ ██╔╝██╔══██║██║     ██╔══╝\n"
    " ╚██████╗╚██████╔╝██║  ██║ ╚████╔╝ ██║  ██║███████╗███████╗\n"
    "  ╚═════╝ ╚═════╝ ╚═╝  ╚═╝  ╚═══╝  ╚═╝  ╚═╝╚══════╝╚══════╝";

// Sets neither foreground nor bold, so render puts no sequence of its own around lines that
// already carry theirs and only adds padding and border.
constexpr Style kCompleteBox{
    .roundedBorder = true,
    .borderColor = ColorCyan,
    .padTop = 1,
    .padRight = 2,
    .padBottom = 1,
    .padLeft = 2,
};

// The blanks after each label bring both addresses to the same column: with two columns per emoji
// and Chinese character, either label takes 15.
std::string websiteLine() {
  return std::string("  🌐 官网:     ") + std::string(addresses::kWebsite);
}
std::string githubLine() {
  return std::string("  📦 GitHub:   ") + std::string(addresses::kGitHubPage);
}

// The line feed is added after rendering, so it stays outside the colour sequences and is not laid
// out as a further line.
std::string line(std::string_view text) { return std::string(text) + "\n"; }

void writeItems(const std::vector<std::string>& items) {
  for (const std::string& item : items) platform::writeOut(item);
}

}  // namespace

std::vector<std::string> bannerItems(ColorLevel level) {
  std::string version(product::kVersion);
  return {
      line(render(StyleTitle, kArt, level)),
      "\n",
      line(render(StyleTitle, "        Tavrin Installer v" + version + " - Corvale 一键部署工具",
                  level)),
      line(render(StyleDim, "        Powered by Kelvane | " + std::string(addresses::kWebsite),
                  level)),
      "\n",
  };
}

std::vector<std::string> aboutItems(ColorLevel level) {
  std::string version(product::kVersion);
  return {
      "\n",
      line(render(StyleTitle, "Tavrin Installer v" + version, level)),
      "\n",
      line("  Corvale 智能 AI 助手一键部署工具"),
      line("  真正的跨平台支持 - Windows / Linux / macOS"),
      "\n",
      line(websiteLine()),
      line(githubLine()),
      "\n",
      line(render(StyleDim, "  " + std::string(product::kRightsNotice), level)),
      "\n",
  };
}

std::vector<std::string> completeItems(ColorLevel level) {
  std::string content = render(StyleTitle, "感谢使用 Tavrin Installer!", level) + "\n" + "\n" +
                        websiteLine() + "\n" + githubLine() + "\n" + "\n" + "  " +
                        render(StyleDim, "访问 GitHub 获取最新版本和技术支持", level);
  return {
      "\n", line(render(StyleSuccess, "  ✅ Corvale 安装完成！", level)),
      "\n", line(render(kCompleteBox, content, level)),
      "\n",
  };
}

void PrintBanner() { writeItems(bannerItems(colorLevel())); }
void PrintAbout() { writeItems(aboutItems(colorLevel())); }
void PrintComplete() { writeItems(completeItems(colorLevel())); }

}  // namespace ui
