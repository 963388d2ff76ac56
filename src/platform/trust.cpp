#include "platform/trust.h"

#include <dirent.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include "platform/files.h"
#include "platform/roots.h"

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

// Collects the roots of the files given, skipping files and blocks already
// seen.
class StoreBuilder {
 public:
  // Adds the roots of one file; false when the file was not read.
  bool addFile(const std::string& path) {
    std::optional<RegularFile> file = readRoots(path);
    if (!file) return false;
    if (!files_.insert({file->device, file->inode}).second) return true;
    for (std::string_view block : certificateBlocks(file->content)) {
      if (blocks_.insert(std::string(block)).second) roots_.add(block);
    }
    return true;
  }

  TrustStore finish() {
    const size_t count = roots_.size();
    return {roots_.intoStore(), count};
  }

 private:
  LazyRoots roots_;
  std::set<FileId> files_;
  std::unordered_set<std::string> blocks_;
};

}  // namespace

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

TrustStore loadTrustStore(const std::string& certFile, const std::string& certDirs) {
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
  return builder.finish();
}

X509_STORE* sharedTrustStore(const std::string& certFile, const std::string& certDirs) {
  static std::mutex mu;
  static std::map<std::pair<std::string, std::string>, X509StorePtr> stores;
  std::lock_guard<std::mutex> lock(mu);
  X509StorePtr& store = stores[{certFile, certDirs}];
  if (!store) {
    store = loadTrustStore(certFile, certDirs).store;
    // Out of memory: an empty store still fails verification cleanly.
    if (!store) store.reset(X509_STORE_new());
  }
  return store.get();
}

}  // namespace platform
