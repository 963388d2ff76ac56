#include "platform/roots.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Owners of what OpenSSL hands out, each freed by its own function.
template <auto Free>
struct Freer {
  template <typename T>
  void operator()(T* p) const {
    (void)Free(p);
  }
};
using BioPtr = std::unique_ptr<BIO, Freer<BIO_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Freer<X509_NAME_free>>;
using X509Ptr = std::unique_ptr<X509, Freer<X509_free>>;

// A buffer that PEM_read_bio allocated.
struct OpenSslFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};
template <typename T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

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
NamePtr subjectOf(const std::string& der) {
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
  return NamePtr(d2i_X509_NAME(nullptr, &subject, tbsEnd - subject));
}

// One root waiting in the index.
struct Root {
  std::string der;
  NamePtr subject;
  bool tried = false;  // decoded (or found damaged) already
  X509Ptr cert;        // once decoded
};

}  // namespace

// Every root found, by subject; a root is decoded and put into the store
// the first time verification asks for its subject.
struct RootIndex {
  std::mutex mu;
  std::vector<Root> roots;
};

namespace {

int rootsBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                   X509_OBJECT* ret) {
  if (type != X509_LU_X509) return 0;
  auto* index = static_cast<RootIndex*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (index == nullptr || store == nullptr) return 0;
  std::lock_guard<std::mutex> lock(index->mu);
  X509* found = nullptr;
  for (Root& r : index->roots) {
    if (X509_NAME_cmp(r.subject.get(), name) != 0) continue;
    if (!r.tried) {
      r.tried = true;
      const auto* p = reinterpret_cast<const unsigned char*>(r.der.data());
      X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(r.der.size())));
      if (cert && X509_STORE_add_cert(store, cert.get()) == 1) r.cert = std::move(cert);
      // A damaged root leaves its reason on the thread's error queue, where
      // the handshake would report it instead of its own.
      ERR_clear_error();
    }
    if (found == nullptr) found = r.cert.get();
  }
  if (found == nullptr || X509_OBJECT_set1_X509(ret, found) != 1) return 0;
  // The caller takes its own reference to what it is handed, on top of the
  // one set1 took; the index keeps its own until the store goes.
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

}  // namespace

void X509StoreFree::operator()(X509_STORE* s) const { X509_STORE_free(s); }

LazyRoots::LazyRoots() : index_(std::make_unique<RootIndex>()) {}
LazyRoots::~LazyRoots() = default;

void LazyRoots::add(std::string_view pemBlock) {
  BioPtr bio(BIO_new_mem_buf(pemBlock.data(), static_cast<int>(pemBlock.size())));
  if (!bio) return;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  const bool read = PEM_read_bio(bio.get(), &name, &header, &data, &len) == 1;
  OpenSslPtr<char> ownName(name);
  OpenSslPtr<char> ownHeader(header);
  OpenSslPtr<unsigned char> ownData(data);
  if (read) {
    Root root{std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len))};
    root.subject = subjectOf(root.der);
    if (root.subject) index_->roots.push_back(std::move(root));
  }
  // A damaged block leaves its reason on the thread's error queue, where a
  // later handshake would report it instead of its own.
  ERR_clear_error();
}

size_t LazyRoots::size() const { return index_ ? index_->roots.size() : 0; }

X509StorePtr LazyRoots::intoStore() {
  X509StorePtr store(X509_STORE_new());
  if (!store || !index_) return store;
  // Like libcurl does for the stores it builds itself: a trusted
  // intermediate is a trust anchor of its own.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
  X509_LOOKUP_METHOD* method = rootLookup();
  X509_LOOKUP* lookup = method != nullptr ? X509_STORE_add_lookup(store.get(), method) : nullptr;
  if (lookup != nullptr && X509_LOOKUP_set_method_data(lookup, index_.get()) == 1)
    (void)index_.release();  // the lookup frees it with the store
  return store;
}

}  // namespace platform
