#include "ui/prompt.h"

#include <unistd.h>

#include "platform/input.h"
#include "platform/numbers.h"
#include "platform/output.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "ui/colors.h"

namespace ui {

namespace {

Console standardConsole() { return Console{platform::stdinReader(), STDOUT_FILENO}; }

// Looks like StyleWarn without its tag. Kept out of the shared styles,
// which belong to the status lines and screens: a change to how warnings
// look must not change how questions look.
constexpr Style kPromptStyle{.foreground = ColorYellow};

// Writes the question in yellow with one write, leaving the cursor behind it.
void ask(const Console& c, std::string_view question) {
  (void)platform::writeAll(c.out, render(kPromptStyle, question));
}

std::string readAnswer(const Console& c) { return platform::trimSpace(c.in.readLine()); }

}  // namespace

void initInput() { platform::stdinReader(); }

std::string Prompt(const Console& c, std::string_view msg) {
  ask(c, std::string(msg) + ": ");
  return readAnswer(c);
}

std::string PromptDefault(const Console& c, std::string_view msg, std::string_view def) {
  ask(c, std::string(msg) + " (默认: " + std::string(def) + "): ");
  std::string answer = readAnswer(c);
  return answer.empty() ? std::string(def) : answer;
}

std::string PromptPassword(const Console& c, std::string_view msg) {
  if (!platform::isTerminal(c.in.fd())) return Prompt(c, msg);
  std::string answer;
  {
    // Echo goes off before the question shows, so nothing typed after it
    // can appear. After Ctrl-Z and fg the question is shown again.
    const std::string question = render(kPromptStyle, std::string(msg) + ": ");
    platform::EchoOff quiet(c.in.fd(), c.out, question);
    (void)platform::writeAll(c.out, question);
    answer = readAnswer(c);
  }
  // The user's Enter was not echoed either.
  (void)platform::writeAll(c.out, "\n");
  return answer;
}

bool Confirm(const Console& c, std::string_view msg, bool defaultYes) {
  ask(c, std::string(msg) + (defaultYes ? " (Y/n) " : " (y/N) "));
  std::string answer = platform::trimSpace(platform::toLower(c.in.readLine()));
  if (answer.empty()) return defaultYes;
  return answer == "y" || answer == "yes";
}

int64_t Menu(const Console& c, std::string_view title, const std::vector<MenuOption>& options) {
  // Built with append: g++ 12 warns falsely (-Wrestrict) on "literal" + string.
  std::string block = "\n";
  block.append(render(StyleTitle, title)).append("\n\n");
  for (size_t i = 0; i < options.size(); ++i) {
    block.append("  ").append(std::to_string(i + 1)).append(") ").append(options[i].Label);
    if (!options[i].Desc.empty()) block.append(" ").append(render(StyleDim, options[i].Desc));
    block.append("\n");
  }
  block += "\n";
  (void)platform::writeAll(c.out, block);

  const auto count = static_cast<int64_t>(options.size());
  std::string answer = Prompt(c, "选择 [1-" + std::to_string(count) + "]");
  platform::IntParse choice = platform::parseInt(answer);
  if (choice.status == platform::IntParse::Status::Ok && choice.value >= 1 &&
      choice.value <= count) {
    return choice.value;
  }
  return 1;
}

std::string Prompt(std::string_view msg) { return Prompt(standardConsole(), msg); }

std::string PromptDefault(std::string_view msg, std::string_view def) {
  return PromptDefault(standardConsole(), msg, def);
}

std::string PromptPassword(std::string_view msg) { return PromptPassword(standardConsole(), msg); }

bool Confirm(std::string_view msg, bool defaultYes) {
  return Confirm(standardConsole(), msg, defaultYes);
}

int64_t Menu(std::string_view title, const std::vector<MenuOption>& options) {
  return Menu(standardConsole(), title, options);
}

}  // namespace ui
