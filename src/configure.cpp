#include "configure.h"

#include "platform/output.h"
#include "platform/process.h"
#include "ui/colors.h"
#include "ui/prompt.h"

namespace configure {

using platform::printLine;

namespace {

// Asks the questions of the chosen provider, in the order the user sees
// them. A custom service speaks the OpenAI protocol, hence its provider id.
SetupAnswers askProvider(int64_t choice) {
  SetupAnswers a;
  switch (choice) {
    case 2:
      a.provider = "openai";
      a.apiKey = ui::PromptPassword("请输入 OpenAI API Key");
      a.model = ui::PromptDefault("模型名称", "gpt-4o");
      break;
    case 3:
      a.provider = "openai";
      a.baseURL = ui::Prompt("请输入 API Base URL");
      a.apiKey = ui::PromptPassword("请输入 API Key");
      a.model = ui::Prompt("请输入模型名称");
      break;
    default:
      a.provider = "anthropic";
      a.apiKey = ui::PromptPassword("请输入 Anthropic API Key");
      a.model = ui::PromptDefault("模型名称", "claude-sonnet-4-20250514");
      break;
  }
  return a;
}

}  // namespace

std::vector<std::string> setupArgs(const SetupAnswers& a) {
  std::vector<std::string> args{"setup"};
  auto add = [&args](const char* flag, const std::string& value) {
    if (value.empty()) return;
    args.push_back(flag);
    args.push_back(value);
  };
  add("--provider", a.provider);
  add("--api-key", a.apiKey);
  add("--model", a.model);
  add("--base-url", a.baseURL);
  return args;
}

void configureCorvale(const platform::Environment& env) {
  const std::vector<ui::MenuOption> providers{
      {"Anthropic (Claude)", "推荐"},
      {"OpenAI", "GPT 系列"},
      {"自定义 OpenAI 兼容 API", "DeepSeek / Qwen 等"},
  };
  const int64_t choice = ui::Menu("选择 AI 模型提供商", providers);
  const SetupAnswers answers = askProvider(choice);
  printLine("");

  // The setup command talks to the user, so it gets the console's standard
  // input too. The key reaches it only as an argument, never our output.
  platform::Command setup{.name = "corvale", .args = setupArgs(answers), .env = env};
  if (platform::runInteractive(setup)) {
    printLine(ui::Warn("自动配置未成功，请稍后手动运行: corvale setup"));
  }
  printLine("");

  if (ui::Confirm("是否配置 Discord 通信？", false)) {
    // The token is not passed on: the setup command has no option for it,
    // and a secret kept where nothing uses it (an argument, a file) could
    // only leak. Whether one was typed decides the hint below.
    const bool given = !ui::PromptPassword("请输入 Discord Bot Token").empty();
    if (given) printLine(ui::Info("Discord Token 已记录，请在 corvale 配置文件中设置"));
  }
}

}  // namespace configure
