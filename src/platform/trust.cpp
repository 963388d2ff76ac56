#include "platform/trust.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <unordered_set>
#include <utility>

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

struct RootFile {
  FileId id;
  std::string content;
};

std::optional<RootFile> readRoots(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer. It changes
  // nothing for the regular files that are read.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxRootFileSize)
    return std::nullopt;
  RootFile file{{st.st_dev, st.st_ino}, {}};
  file.content.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    // The file may have grown since fstat.
    if (file.content.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxRootFileSize))
      return std::nullopt;
    file.content.append(buf, static_cast<size_t>(n));
  }
  return file;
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

// Fills one store, skipping files and blocks already seen.
class StoreBuilder {
 public:
  StoreBuilder() : store_(X509_STORE_new()) {
    // Like libcurl does for the stores it builds itself: a trusted
    // intermediate is a trust anchor of its own.
    if (store_) X509_STORE_set_flags(store_.get(), X509_V_FLAG_PARTIAL_CHAIN);
  }

  // Adds the roots of one file; false when the file was not read.
  bool addFile(const std::string& path) {
    std::optional<RootFile> file = readRoots(path);
    if (!file) return false;
    if (!files_.insert(file->id).second) return true;
    for (std::string_view block : certificateBlocks(file->content)) addBlock(block);
    return true;
  }

  X509StorePtr finish(size_t* count) {
    if (count != nullptr) *count = count_;
    return std::move(store_);
  }

 private:
  void addBlock(std::string_view block) {
    if (!store_ || !blocks_.insert(std::string(block)).second) return;
    BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    if (bio == nullptr) return;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert != nullptr) {
      if (X509_STORE_add_cert(store_.get(), cert) == 1) ++count_;
      X509_free(cert);
    }
    // A damaged block leaves its reason on the thread's error queue, where a
    // later TLS failure would report it instead of its own.
    ERR_clear_error();
  }

  X509StorePtr store_;
  std::set<FileId> files_;
  std::unordered_set<std::string> blocks_;
  size_t count_ = 0;
};

}  // namespace

void X509StoreFree::operator()(X509_STORE* s) const { X509_STORE_free(s); }

std::vector<std::string_view> certificateBlocks(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::vector<std::string_view> blocks;
  size_t pos = 0;
  for (;;) {
    size_t begin = pem.find(kBegin, pos);
    if (begin == std::string_view::npos) break;
    size_t end = pem.find(kEnd, begin + kBegin.size());
    if (end == std::string_view::npos) break;
    end += kEnd.size();
    blocks.push_back(pem.substr(begin, end - begin));
    pos = end;
  }
  return blocks;
}

std::optional<std::string> readRootFile(const std::string& path) {
  std::optional<RootFile> file = readRoots(path);
  if (!file) return std::nullopt;
  return std::move(file->content);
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
