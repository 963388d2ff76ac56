#include "cli.h"

#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "addresses.h"
#include "installer/context.h"
#include "platform/output.h"
#include "platform/terminal.h"
#include "product.h"
#include "ui/banner.h"
#include "ui/color_level.h"
#include "wizard.h"

namespace cli {

void printHelp() {
  std::string text =
      "Tavrin Installer - Corvale 一键部署工具\n"
      "\n"
      "用法:\n"
      "  tavrin-installer          启动安装向导\n"
      "  tavrin-installer --about  查看关于信息\n"
      "  tavrin-installer --version 查看版本\n"
      "  tavrin-installer --help   查看帮助\n"
      "\n"
      "功能:\n"
      "  - 自动检测操作系统、磁盘、内存、网络环境\n"
      "  - 自动安装 Node.js 22+ 和 Git\n"
      "  - 被墙网络自动切换国内镜像源\n"
      "  - 交互式配置 AI 模型和通信渠道\n"
      "  - 支持 Windows / Linux / macOS\n"
      "\n"
      "官网: ";
  // The literal ends right after the site label, so the address completes that last line.
  text.append(addresses::kWebsite);
  text.push_back('\n');
  platform::writeOut(text);
}

int runMain(int argc, const char* const* argv) {
  // The run's context is taken before anything prints, so every screen,
  // the about screen too, shows the colours its environment asks for.
  installer::RunContext ctx = installer::RunContext::fromProcess();
  ui::useColorLevel(ui::decideColorLevel(
      {.env = ctx.env, .stdoutIsTerminal = platform::isTerminal(STDOUT_FILENO)}));
  if (argc > 1) {
    std::string_view arg = argv[1];
    if (arg == "--help" || arg == "-h" || arg == "help") {
      printHelp();
      return 0;
    }
    if (arg == "--version" || arg == "-v" || arg == "version") {
      platform::printLine(std::string(product::kProgramName) + " v" +
                          std::string(product::kVersion));
      return 0;
    }
    if (arg == "--about" || arg == "-about" || arg == "about") {
      ui::PrintAbout();
      return 0;
    }
  }
  return wizard::runWizard(std::move(ctx));
}

}  // namespace cli
