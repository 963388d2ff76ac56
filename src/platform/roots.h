#pragma once

// Trusted roots kept as they were read, each decoded only when a handshake
// asks for its subject: the public key decoding that a whole certificate
// costs is paid for the few roots a handshake needs, not for every root of
// the system.

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace platform {

struct X509StoreFree {
  void operator()(X509_STORE* s) const;
};
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreFree>;

struct RootIndex;

// Roots collected one PEM block at a time, then handed to a store that
// finds them by subject. A root that turns out damaged when it is decoded
// is left out then.
class LazyRoots {
 public:
  LazyRoots();
  ~LazyRoots();
  LazyRoots(const LazyRoots&) = delete;
  LazyRoots& operator=(const LazyRoots&) = delete;

  // Keeps the certificate of one "-----BEGIN CERTIFICATE-----" block; a
  // block that does not read, or whose subject does not, is skipped.
  void add(std::string_view pemBlock);

  // How many roots were kept.
  size_t size() const;

  // A fresh store that looks its roots up here and takes them along (they
  // go with the store); null when out of memory. Call it once.
  X509StorePtr intoStore();

 private:
  std::unique_ptr<RootIndex> index_;
};

}  // namespace platform
