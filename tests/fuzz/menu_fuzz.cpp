// The menu's answer reading: whatever is typed, the choice is one of the
// entries.

#include <string>
#include <vector>

#include "fuzz/console.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets the number of entries (1 to 16), the rest is typed.
  const size_t count = data[0] % 16 + 1;
  std::vector<ui::MenuOption> options;
  for (size_t i = 0; i < count; ++i) options.push_back({"entry " + std::to_string(i), ""});

  fuzz::PipedConsole pc(fuzz::bytes(data + 1, size - 1));
  int64_t choice = ui::Menu(pc.console(), "title", options);
  FUZZ_CHECK(choice >= 1 && choice <= static_cast<int64_t>(count));
  return 0;
}
