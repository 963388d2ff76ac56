// The splitting of a trusted-roots file into certificate blocks: whatever
// the file holds, the blocks are pieces of it, in order and apart, each a
// whole BEGIN to END block with no other BEGIN inside; and a damaged block
// never costs a good one, so every plain BEGIN to END block is found.

#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "platform/trust.h"

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view pem = fuzz::bytes(data, size);
  std::vector<std::string_view> blocks = platform::certificateBlocks(pem);

  size_t from = 0;  // where the previous block ended
  for (std::string_view block : blocks) {
    FUZZ_CHECK(block.data() >= pem.data() + from &&
               block.data() + block.size() <= pem.data() + size);
    FUZZ_CHECK(block.starts_with(kBegin) && block.ends_with(kEnd));
    FUZZ_CHECK(block.find(kBegin, 1) == std::string_view::npos);
    from = static_cast<size_t>(block.data() - pem.data()) + block.size();
  }

  std::set<const char*> starts;
  for (std::string_view block : blocks) starts.insert(block.data());
  size_t after = 0;  // just past the END before the one at hand
  for (size_t end = pem.find(kEnd); end != std::string_view::npos; end = pem.find(kEnd, after)) {
    size_t begin = pem.rfind(kBegin, end);
    if (begin != std::string_view::npos && begin >= after && begin + kBegin.size() <= end)
      FUZZ_CHECK(starts.contains(pem.data() + begin));
    after = end + kEnd.size();
  }
  return 0;
}
