// The splitting of a trusted-roots file into certificate blocks: whatever
// the file holds, the kept blocks are pieces of it, each once, each a whole
// BEGIN to END block.

#include <set>
#include <string>

#include "fuzz/fuzz.h"
#include "platform/http.h"

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view pem = fuzz::bytes(data, size);
  std::string kept = platform::certificateBlocks(pem);

  std::set<std::string_view> blocks;
  std::string_view rest = kept;
  while (!rest.empty()) {
    size_t end = rest.find(kEnd);
    FUZZ_CHECK(end != std::string_view::npos);
    end += kEnd.size();
    FUZZ_CHECK(end < rest.size() && rest[end] == '\n');
    std::string_view block = rest.substr(0, end);
    FUZZ_CHECK(block.starts_with(kBegin));
    FUZZ_CHECK(pem.find(block) != std::string_view::npos);
    FUZZ_CHECK(blocks.insert(block).second);
    rest.remove_prefix(end + 1);
  }
  return 0;
}
