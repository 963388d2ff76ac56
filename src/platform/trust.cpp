#include "platform/trust.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include "platform/files.h"
#include "platform/scope.h"

namespace platform {
namespace {

constexpr const char* kCertFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
};
constexpr std::string_view kCertDirs = "/etc/ssl/certs:/etc/pki/tls/certs";

std::atomic<uint64_t> builds{0};

// A file's identity, so a root file reached through several links (the
// hashed names of a certificate directory point at the named files) is read
// once.
using FileId = std::pair<dev_t, ino_t>;

// A roots file that cannot be read, or that is no regular file of at most
// the bound, is skipped like a damaged block.
std::optional<RegularFile> readRoots(const std::string& path) {
  std::expected<RegularFile, Error> file =
      readRegularFile(path, static_cast<size_t>(kMaxRootFileSize));
  if (!file) return std::nullopt;
  return std::move(*file);
}

std::vector<std::string> dirEntries(const std::string& dir) {
  std::vector<std::string> names;
  struct Closer {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, Closer> d(opendir(dir.c_str()));
  if (!d) return names;
  while (const dirent* e = readdir(d.get())) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Skips one DER element at `p`; its tag goes to `tag`, its content to
// [`content`, returned end). Null when the element is malformed.
const unsigned char* derElement(const unsigned char* p, const unsigned char* end,
                                unsigned char& tag, const unsigned char*& content) {
  if (end - p < 2) return nullptr;
  tag = *p++;
  size_t len = *p++;
  if (len & 0x80) {
    size_t bytes = len & 0x7f;
    if (bytes == 0 || bytes > 4 || static_cast<size_t>(end - p) < bytes) return nullptr;
    len = 0;
    while (bytes-- > 0) len = (len << 8) | *p++;
  }
  if (static_cast<size_t>(end - p) < len) return nullptr;
  content = p;
  return p + len;
}

// The subject of a DER certificate, read without decoding the rest: the
// public key decoding that a whole certificate costs is only paid for the
// few roots a handshake asks for.
X509_NAME* subjectOf(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* end = p + der.size();
  unsigned char tag = 0;
  const unsigned char* content = nullptr;
  // Certificate ::= SEQUENCE { tbsCertificate SEQUENCE { ... } ... }
  if (!derElement(p, end, tag, content) || tag != 0x30) return nullptr;
  const unsigned char* tbsEnd = derElement(content, end, tag, content);
  if (tbsEnd == nullptr || tag != 0x30) return nullptr;
  p = content;
  // [0] version (optional), serial, signature, issuer, validity, subject.
  const unsigned char* next = derElement(p, tbsEnd, tag, content);
  if (next != nullptr && tag == 0xa0) p = next;
  for (int skip = 0; skip < 4 && p != nullptr; ++skip) p = derElement(p, tbsEnd, tag, content);
  if (p == nullptr) return nullptr;
  const unsigned char* subject = p;
  if (derElement(p, tbsEnd, tag, content) == nullptr || tag != 0x30) return nullptr;
  return d2i_X509_NAME(nullptr, &subject, tbsEnd - subject);
}

// One root waiting in the index.
struct Root {
  std::string der;
  X509_NAME* subject = nullptr;
  bool tried = false;    // decoded (or found damaged) already
  X509* cert = nullptr;  // once decoded
};

// Every root found, by subject; a root is decoded and put into the store
// the first time verification asks for its subject.
struct RootIndex {
  std::mutex mu;
  std::vector<Root> roots;
  ~RootIndex() {
    for (Root& r : roots) {
      X509_NAME_free(r.subject);
      X509_free(r.cert);
    }
  }
};

int rootsBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                   X509_OBJECT* ret) {
  if (type != X509_LU_X509) return 0;
  auto* index = static_cast<RootIndex*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (index == nullptr || store == nullptr) return 0;
  std::lock_guard<std::mutex> lock(index->mu);
  X509* found = nullptr;
  for (Root& r : index->roots) {
    if (X509_NAME_cmp(r.subject, name) != 0) continue;
    if (!r.tried) {
      r.tried = true;
      const auto* p = reinterpret_cast<const unsigned char*>(r.der.data());
      X509* cert = d2i_X509(nullptr, &p, static_cast<long>(r.der.size()));
      if (cert != nullptr && X509_STORE_add_cert(store, cert) == 1) {
        r.cert = cert;
      } else {
        X509_free(cert);
      }
      // A damaged root leaves its reason on the thread's error queue, where
      // the handshake would report it instead of its own.
      ERR_clear_error();
    }
    if (found == nullptr) found = r.cert;
  }
  if (found == nullptr || X509_OBJECT_set1_X509(ret, found) != 1) return 0;
  // The caller takes its own reference to what it is handed; the index
  // keeps its own until the store goes.
  X509_free(found);
  return 1;
}

void freeRootIndex(X509_LOOKUP* lookup) {
  delete static_cast<RootIndex*>(X509_LOOKUP_get_method_data(lookup));
}

X509_LOOKUP_METHOD* rootLookup() {
  static X509_LOOKUP_METHOD* method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("tavrin roots");
    if (m != nullptr) {
      X509_LOOKUP_meth_set_get_by_subject(m, rootsBySubject);
      X509_LOOKUP_meth_set_free(m, freeRootIndex);
    }
    return m;
  }();
  return method;
}

// Collects the roots of the files given, skipping files and blocks already
// seen.
class StoreBuilder {
 public:
  // Adds the roots of one file; false when the file was not read.
  bool addFile(const std::string& path) {
    std::optional<RegularFile> file = readRoots(path);
    if (!file) return false;
    if (!files_.insert({file->device, file->inode}).second) return true;
    for (std::string_view block : certificateBlocks(file->content)) addBlock(block);
    return true;
  }

  X509StorePtr finish(size_t* count) {
    if (count != nullptr) *count = index_->roots.size();
    X509StorePtr store(X509_STORE_new());
    if (!store) return store;
    // Like libcurl does for the stores it builds itself: a trusted
    // intermediate is a trust anchor of its own.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
    X509_LOOKUP_METHOD* method = rootLookup();
    X509_LOOKUP* lookup = method != nullptr ? X509_STORE_add_lookup(store.get(), method) : nullptr;
    if (lookup != nullptr && X509_LOOKUP_set_method_data(lookup, index_.get()) == 1)
      (void)index_.release();  // the lookup frees it with the store
    return store;
  }

 private:
  void addBlock(std::string_view block) {
    if (!blocks_.insert(std::string(block)).second) return;
    BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    if (bio == nullptr) return;
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &len) == 1) {
      Root root{std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len))};
      root.subject = subjectOf(root.der);
      if (root.subject != nullptr) index_->roots.push_back(std::move(root));
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    BIO_free(bio);
    ERR_clear_error();
  }

  std::unique_ptr<RootIndex> index_ = std::make_unique<RootIndex>();
  std::set<FileId> files_;
  std::unordered_set<std::string> blocks_;
};

}  // namespace

void X509StoreFree::operator()(X509_STORE* s) const { X509_STORE_free(s); }

std::vector<std::string_view> certificateBlocks(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::vector<std::string_view> blocks;
  // Driven by the end markers: each one closes the last begin marker since
  // the previous end, so a block that lost its end line never swallows the
  // next one. Markers may share their dashes; a begin marker that runs into
  // the end marker leaves that end without a block. Each backward search
  // stays within its own stretch, so the scan is linear whatever the file.
  size_t after = 0;  // just past the previous end marker
  for (size_t end = pem.find(kEnd); end != std::string_view::npos; end = pem.find(kEnd, after)) {
    std::string_view stretch = pem.substr(after, end - after + kBegin.size());
    size_t begin = stretch.rfind(kBegin);
    if (begin != std::string_view::npos) {
      begin += after;
      if (begin + kBegin.size() <= end)
        blocks.push_back(pem.substr(begin, end + kEnd.size() - begin));
    }
    after = end + kEnd.size();
  }
  return blocks;
}

X509StorePtr loadTrustStore(const std::string& certFile, const std::string& certDirs,
                            size_t* count) {
  StoreBuilder builder;
  std::vector<std::string> files;
  if (!certFile.empty()) {
    files.push_back(certFile);
  } else {
    files.assign(std::begin(kCertFiles), std::end(kCertFiles));
  }
  for (const std::string& f : files) {
    if (builder.addFile(f)) break;
  }
  std::string_view dirs = certDirs.empty() ? kCertDirs : std::string_view(certDirs);
  size_t pos = 0;
  while (pos <= dirs.size()) {
    size_t colon = dirs.find(':', pos);
    if (colon == std::string_view::npos) colon = dirs.size();
    std::string dir(dirs.substr(pos, colon - pos));
    pos = colon + 1;
    if (dir.empty()) continue;
    // Plain "name.pem" files count as much as hashed names, so every file is
    // read rather than looked up by subject hash.
    for (const std::string& name : dirEntries(dir)) (void)builder.addFile(dir + "/" + name);
  }
  return builder.finish(count);
}

X509_STORE* sharedTrustStore(const std::string& certFile, const std::string& certDirs) {
  static std::mutex mu;
  static std::map<std::pair<std::string, std::string>, X509StorePtr> stores;
  std::lock_guard<std::mutex> lock(mu);
  X509StorePtr& store = stores[{certFile, certDirs}];
  if (!store) {
    ++builds;
    store = loadTrustStore(certFile, certDirs);
    // Out of memory: an empty store still fails verification cleanly.
    if (!store) store.reset(X509_STORE_new());
  }
  return store.get();
}

uint64_t trustStoreBuilds() { return builds.load(); }

}  // namespace platform
