// The splitting of a trusted-roots file into certificate blocks: whatever
// the file holds, the kept blocks are pieces of it, each once, each a whole
// BEGIN to END block; and a damaged block never costs a good one, so every
// BEGIN to END block without another BEGIN inside that decodes is kept.

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <set>
#include <string>

#include "fuzz/fuzz.h"
#include "platform/http.h"

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

bool decodes(std::string_view block) {
  BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
  if (bio == nullptr) return false;
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ERR_clear_error();
  X509_free(cert);
  return cert != nullptr;
}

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

  size_t after = 0;  // just past the END before the one at hand
  for (size_t end = pem.find(kEnd); end != std::string_view::npos; end = pem.find(kEnd, after)) {
    size_t begin = pem.rfind(kBegin, end);
    if (begin != std::string_view::npos && begin >= after) {
      std::string_view block = pem.substr(begin, end + kEnd.size() - begin);
      if (decodes(block)) FUZZ_CHECK(blocks.contains(block));
    }
    after = end + kEnd.size();
  }
  return 0;
}
