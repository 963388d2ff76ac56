#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The system's trusted root certificates, read from SSL_CERT_FILE and
// SSL_CERT_DIR (each "" when unset) or, without them, from the usual
// distribution locations. A file holds any number of PEM certificate blocks;
// anything else in it (keys, text, binary data, damaged blocks) is skipped
// on its own, so one bad file or block never costs the user the other roots.

// Largest file read as roots; anything bigger is skipped unread, as is
// anything that is no regular file (a device, a FIFO, a directory).
inline constexpr int64_t kMaxRootFileSize = 16 << 20;

struct X509StoreFree {
  void operator()(X509_STORE* s) const;
};
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreFree>;

// The "-----BEGIN CERTIFICATE-----" ... "-----END CERTIFICATE-----" blocks
// of `pem`, markers included, in order. An unterminated block is left out.
std::vector<std::string_view> certificateBlocks(std::string_view pem);

// A fresh store of every distinct certificate found: the first readable file
// of `certFile` (or of the usual bundle files when empty), then every file of
// each directory of the colon-separated `certDirs` (or of the usual
// directories when empty), in name order. `count` receives the number of
// certificates added.
X509StorePtr loadTrustStore(const std::string& certFile, const std::string& certDirs,
                            size_t* count = nullptr);

// The store for this pair of values, built on first use and shared for the
// rest of the process (in a normal run: built at most once, and only when a
// TLS handshake needs it). Never null; may hold no certificate at all.
X509_STORE* sharedTrustStore(const std::string& certFile, const std::string& certDirs);

// How many stores sharedTrustStore has built so far in this process.
uint64_t trustStoreBuilds();

}  // namespace platform
