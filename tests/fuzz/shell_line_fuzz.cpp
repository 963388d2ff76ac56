// The PATH line written to a shell start-up file: read back the way a POSIX
// shell reads a double-quoted word, it must give the directory unchanged,
// followed by ":$PATH" as the only expansion.

#include <string>

#include "fuzz/fuzz.h"
#include "installer/node.h"

namespace {

constexpr std::string_view kHead = "export PATH=\"";
constexpr std::string_view kTail = ":$PATH\"";

// The text inside the quotes as the shell sees it, or nothing when the
// quotes end early or something in it would be expanded or substituted.
std::optional<std::string> unquote(std::string_view quoted) {
  std::string out;
  for (size_t i = 0; i < quoted.size(); ++i) {
    char c = quoted[i];
    if (c == '"' || c == '$' || c == '`') return std::nullopt;
    if (c == '\\' && i + 1 < quoted.size()) {
      char next = quoted[i + 1];
      // Inside double quotes a backslash quotes only these; before a line
      // feed it would join lines and drop both.
      if (next == '"' || next == '\\' || next == '$' || next == '`') {
        out.push_back(next);
        ++i;
        continue;
      }
      if (next == '\n') return std::nullopt;
    }
    if (c == '\\' && i + 1 == quoted.size()) return std::nullopt;
    out.push_back(c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view dir = fuzz::bytes(data, size);
  std::string line = installer::shellProfileLine(dir);
  FUZZ_CHECK(line.starts_with(kHead));
  FUZZ_CHECK(line.ends_with(kTail));
  std::string_view inner(line);
  inner = inner.substr(kHead.size(), inner.size() - kHead.size() - kTail.size());
  std::optional<std::string> back = unquote(inner);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == dir);
  return 0;
}
