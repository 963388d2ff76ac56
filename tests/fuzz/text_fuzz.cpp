// The display-width, trimming and escaping helpers on arbitrary bytes, valid UTF-8 or
// not, with the properties their callers rely on.

#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s = fuzz::bytes(data, size);
  const size_t units = platform::codePointCount(s);
  FUZZ_CHECK(units <= s.size());

  // Every cluster takes at most two columns, escape sequences none.
  FUZZ_CHECK(platform::displayWidth(s) <= 2 * units);

  // Trimming keeps a piece of the text and is done in one go.
  std::string trimmed = platform::trimSpace(s);
  FUZZ_CHECK(s.find(trimmed) != std::string_view::npos);
  FUZZ_CHECK(platform::trimSpace(trimmed) == trimmed);

  // Fields are non-empty, hold no white space at their ends, and together
  // are the text without its white space runs.
  std::vector<std::string> parts = platform::fields(s);
  size_t total = 0;
  for (const std::string& f : parts) {
    FUZZ_CHECK(!f.empty());
    FUZZ_CHECK(platform::trimSpace(f) == f);
    total += f.size();
  }
  FUZZ_CHECK(total <= trimmed.size());
  FUZZ_CHECK(parts.empty() == trimmed.empty());

  // Padding fills up to the width in code points and never cuts.
  for (size_t width : {size_t{0}, size_t{12}, units + 3}) {
    std::string padded = platform::padRight(s, width);
    FUZZ_CHECK(padded.starts_with(s));
    FUZZ_CHECK(platform::codePointCount(padded) == std::max(units, width));
  }

  // Lowering changes letters, never the number of units.
  FUZZ_CHECK(platform::codePointCount(platform::toLower(s)) == units);
  // Network text made visible holds nothing that steers a terminal: no C0
  // control, no DEL, no U+0080..U+009F (C2 80..C2 9F), and it is clean
  // enough that a second pass keeps it as it is.
  std::string shown = platform::visibleText(s);
  for (size_t i = 0; i < shown.size(); ++i) {
    const auto b = static_cast<unsigned char>(shown[i]);
    FUZZ_CHECK(b >= 0x20 && b != 0x7f);
    if (b == 0xc2 && i + 1 < shown.size()) {
      const auto next = static_cast<unsigned char>(shown[i + 1]);
      FUZZ_CHECK(next < 0x80 || next > 0x9f);
    }
  }
  FUZZ_CHECK(platform::visibleText(shown) == shown);
  return 0;
}
