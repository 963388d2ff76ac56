#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// A SHA-256 digest computed piece by piece, as the data goes by.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  // The digest of everything given so far as 64 lower-case hexadecimal
  // digits; "" when the digest could not be set up. Ends this digest.
  std::string hexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
