#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class LineReader;
}

namespace ui {

// One menu entry; `Desc` may be empty.
struct MenuOption {
  std::string Label;
  std::string Desc;
};

// Creates the shared reader of standard input. Called once at start-up.
void initInput();

// Free text: "msg: ", returns the trimmed line.
std::string Prompt(std::string_view msg);

// "msg (默认: def): ", returns the trimmed line or `def` when it is empty.
std::string PromptDefault(std::string_view msg, std::string_view def);

// Like Prompt, with echo off while a terminal is read, and a line feed after.
std::string PromptPassword(std::string_view msg);

// "msg (Y/n) " or "msg (y/N) "; empty answer gives the default, "y"/"yes"
// (any case) true, anything else false.
bool Confirm(std::string_view msg, bool defaultYes);

// Numbered single choice; returns 1..options.size(), 1 for anything invalid.
int64_t Menu(std::string_view title, const std::vector<MenuOption>& options);

// Where a prompt reads its answer and writes its question. The operations
// above use the shared reader of standard input and standard output; tests
// pass a reader on a pipe and their own descriptor.
struct Console {
  platform::LineReader& in;
  int out;
};

std::string Prompt(const Console& c, std::string_view msg);
std::string PromptDefault(const Console& c, std::string_view msg, std::string_view def);
std::string PromptPassword(const Console& c, std::string_view msg);
bool Confirm(const Console& c, std::string_view msg, bool defaultYes);
int64_t Menu(const Console& c, std::string_view title, const std::vector<MenuOption>& options);

}  // namespace ui
