// The menu's answer reading: whatever is typed, the choice is one of the
// entries. For a first line of plain ASCII the choice is known without the
// Unicode helpers: blanks around it do not matter, a decimal number (an
// optional sign, any leading zeros) of an entry chooses it, and anything
// else chooses the first.

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/console.h"
#include "fuzz/fuzz.h"

namespace {

int64_t expectedChoice(std::string_view line, size_t count) {
  constexpr std::string_view kSpace = "\t\n\v\f\r ";
  size_t begin = line.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return 1;
  std::string_view s = line.substr(begin, line.find_last_not_of(kSpace) - begin + 1);
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return 1;
  s.remove_prefix(std::min(s.find_first_not_of('0'), s.size()));
  if (negative || s.empty() || s.size() > 2) return 1;
  int64_t value = std::stoi(std::string(s));
  return value <= static_cast<int64_t>(count) ? value : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets the number of entries (1 to 16), the rest is typed.
  const size_t count = data[0] % 16 + 1;
  std::vector<ui::MenuOption> options;
  for (size_t i = 0; i < count; ++i) options.push_back({"entry " + std::to_string(i), ""});

  std::string_view typed = fuzz::bytes(data + 1, size - 1);
  fuzz::PipedConsole pc(typed);
  int64_t choice = ui::Menu(pc.console(), "title", options);
  FUZZ_CHECK(choice >= 1 && choice <= static_cast<int64_t>(count));

  std::string_view rest = typed;
  std::string_view firstLine = fuzz::takeLine(rest);
  if (fuzz::isAscii(firstLine)) FUZZ_CHECK(choice == expectedChoice(firstLine, count));
  return 0;
}
