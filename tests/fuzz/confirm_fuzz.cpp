// The yes/no answer reading. For a first line of plain ASCII the outcome is
// known without the Unicode helpers: blanks around it do not matter, an
// empty answer takes the default, "y" or "yes" in any case means yes and
// everything else no.

#include <cctype>
#include <string>

#include "fuzz/console.h"
#include "fuzz/fuzz.h"

namespace {

std::string asciiTrimLower(std::string_view s) {
  // The white space of the ASCII range: tab, line feed, vertical tab, form
  // feed, carriage return and space.
  constexpr std::string_view kSpace = "\t\n\v\f\r ";
  size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(kSpace);
  std::string out(s.substr(begin, end - begin + 1));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view typed = fuzz::bytes(data, size);
  for (bool defaultYes : {false, true}) {
    fuzz::PipedConsole pc(typed);
    bool yes = ui::Confirm(pc.console(), "question", defaultYes);

    std::string_view rest = typed;
    std::string_view firstLine = fuzz::takeLine(rest);
    if (!fuzz::isAscii(firstLine)) continue;
    std::string answer = asciiTrimLower(firstLine);
    bool expected = answer.empty() ? defaultYes : answer == "y" || answer == "yes";
    FUZZ_CHECK(yes == expected);
  }
  return 0;
}
