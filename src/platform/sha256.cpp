#include "platform/sha256.h"

#include <openssl/evp.h>

#include <memory>

#include "platform/files.h"

namespace platform {

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::expected<std::string, Error> sha256File(const std::string& path) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(Error::fail("sha256 " + path + ": cannot set up the digest"));
  }
  Error e = readChunks(path, [&](std::string_view chunk) {
    if (EVP_DigestUpdate(ctx.get(), chunk.data(), chunk.size()) != 1) {
      return Error::fail("sha256 " + path + ": digest update failed");
    }
    return Error();
  });
  if (e) return std::unexpected(e);

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) {
    return std::unexpected(Error::fail("sha256 " + path + ": digest final failed"));
  }

  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

}  // namespace platform
