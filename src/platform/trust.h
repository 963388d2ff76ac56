#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/roots.h"

namespace platform {

// The system's trusted root certificates, read from SSL_CERT_FILE and
// SSL_CERT_DIR (each "" when unset) or, without them, from the usual
// distribution locations. A file holds any number of PEM certificate blocks;
// anything else in it (keys, text, binary data, damaged blocks) is skipped
// on its own, so one bad file or block never costs the user the other roots.

// Largest file read as roots; anything bigger is skipped unread, as is
// anything that is no regular file (a device, a FIFO, a directory).
inline constexpr int64_t kMaxRootFileSize = 16 << 20;

// The "-----BEGIN CERTIFICATE-----" ... "-----END CERTIFICATE-----" blocks
// of `pem`, markers included, in order. An unterminated block is left out.
std::vector<std::string_view> certificateBlocks(std::string_view pem);

// A store and how many distinct certificates it was given.
struct TrustStore {
  X509StorePtr store;  // null when out of memory
  size_t count = 0;
};

// A fresh store of every distinct certificate found: the first readable file
// of `certFile` (or of the usual bundle files when empty), then every file of
// each directory of the colon-separated `certDirs` (or of the usual
// directories when empty), in name order.
TrustStore loadTrustStore(const std::string& certFile, const std::string& certDirs);

// The store for this pair of values, built on first use and shared for the
// rest of the process (in a normal run: built at most once, and only when a
// TLS handshake needs it). Never null; may hold no certificate at all.
X509_STORE* sharedTrustStore(const std::string& certFile, const std::string& certDirs);

}  // namespace platform
