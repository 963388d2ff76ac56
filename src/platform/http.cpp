#include "platform/http.h"

#include <curl/curl.h>
#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

constexpr int kMaxRequests = 10;
constexpr long kBufferSize = 32768;

void globalInit() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// ---- Trusted roots -------------------------------------------------------------

constexpr const char* kCertFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
};
constexpr const char* kCertDirs = "/etc/ssl/certs:/etc/pki/tls/certs";

// Whether a PEM block decodes as an X.509 certificate.
bool isCertificate(const std::string& block) {
  BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
  if (bio == nullptr) return false;
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) {
    ERR_clear_error();
    return false;
  }
  X509_free(cert);
  return true;
}

// Appends each certificate block of `pem` not seen before. Anything else in
// the file (keys, text, binary data) is left out, so one odd file in a
// certificate directory cannot spoil the whole set.
void addCertificates(std::string_view pem, std::unordered_set<std::string>& seen,
                     std::string& out) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  size_t pos = 0;
  for (;;) {
    size_t begin = pem.find(kBegin, pos);
    if (begin == std::string_view::npos) return;
    size_t end = pem.find(kEnd, begin);
    if (end == std::string_view::npos) return;
    // A block that lost its end line must not take the next one with it:
    // the block is what follows the last BEGIN before this END.
    begin = pem.rfind(kBegin, end);
    end += kEnd.size();
    std::string block(pem.substr(begin, end - begin));
    pos = end;
    // libcurl refuses the whole bundle over one block it cannot read, so a
    // damaged file must not cost the user every other root.
    if (seen.contains(block) || !isCertificate(block)) continue;
    seen.insert(block);
    out.append(block).push_back('\n');
  }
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

std::string loadRoots(const std::string& fileVar, const std::string& dirVar) {
  std::unordered_set<std::string> seen;
  std::string pem;
  std::vector<std::string> files;
  if (!fileVar.empty()) {
    files.push_back(fileVar);
  } else {
    files.assign(std::begin(kCertFiles), std::end(kCertFiles));
  }
  for (const std::string& f : files) {
    if (std::expected<std::string, Error> data = readFile(f)) {
      addCertificates(*data, seen, pem);
      break;
    }
  }
  std::string_view dirs = dirVar.empty() ? std::string_view(kCertDirs) : dirVar;
  size_t pos = 0;
  while (pos <= dirs.size()) {
    size_t colon = dirs.find(':', pos);
    if (colon == std::string_view::npos) colon = dirs.size();
    std::string dir(dirs.substr(pos, colon - pos));
    pos = colon + 1;
    if (dir.empty()) continue;
    for (const std::string& name : dirEntries(dir)) {
      if (std::expected<std::string, Error> data = readFile(joinPath({dir, name})))
        addCertificates(*data, seen, pem);
    }
  }
  return pem;
}

// The trusted roots as PEM text, read once per distinct pair of
// SSL_CERT_FILE/SSL_CERT_DIR values (in a normal run: once).
const std::string& trustedRoots(const EnvLookup& env) {
  static std::mutex mu;
  static std::map<std::pair<std::string, std::string>, std::string> cache;
  std::pair<std::string, std::string> key{lookupEnv(env, "SSL_CERT_FILE").value_or(""),
                                          lookupEnv(env, "SSL_CERT_DIR").value_or("")};
  std::lock_guard<std::mutex> lock(mu);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, loadRoots(key.first, key.second)).first;
  return it->second;
}

// ---- The exchange ---------------------------------------------------------------

bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// State of one exchange, shared with libcurl's callbacks.
struct Exchange {
  const HttpRequest* req = nullptr;
  CURL* curl = nullptr;
  Clock::time_point lastByte;
  bool stalled = false;
  // Per hop:
  std::string location;
  bool headersDone = false;  // the headers of a final (non-1xx) answer are complete
  bool redirect = false;     // stopped at the end of a redirect's headers
  bool responded = false;    // onResponse has run
  HttpResponse response;
  Error callbackError;

  void startHop() {
    location.clear();
    headersDone = redirect = responded = false;
    response = {};
  }

  // Reads the final answer's status and length and lets the caller look.
  void respond() {
    responded = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    response.contentLength = length;
    if (req->onResponse) callbackError = req->onResponse(response);
  }
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  ex->lastByte = Clock::now();
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    ex->location.clear();
    ex->headersDone = false;
  } else if (ex->headersDone) {
    // Trailers after a chunked body; nothing in them matters here.
  } else if (trimBlanks(line).empty()) {
    long status = 0;
    curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      ex->headersDone = true;
      if (isFollowedRedirect(status) && !ex->location.empty()) {
        // Stop here: the redirect's body is of no interest, and the next hop
        // may need another proxy.
        ex->redirect = true;
        return 0;
      }
      // The caller judges the final answer by its headers, without waiting
      // for a body that may be slow to come or never come.
      ex->respond();
      if (ex->callbackError) return 0;
    }
  } else if (line.size() > 9 && ::strncasecmp(line.data(), "location:", 9) == 0) {
    ex->location = std::string(trimBlanks(line.substr(9)));
  }
  return size * count;
}

size_t onWrite(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  ex->lastByte = Clock::now();
  if (!ex->responded) {
    ex->respond();
    if (ex->callbackError) return CURL_WRITEFUNC_ERROR;
  }
  if (ex->req->onBody) {
    ex->callbackError = ex->req->onBody(std::string_view(data, size * count));
    if (ex->callbackError) return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

// Called by libcurl about once a second even while nothing arrives.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (Clock::now() - ex->lastByte >= *ex->req->stallLimit) {
    ex->stalled = true;
    return 1;
  }
  return 0;
}

Error clientError(const HttpRequest& req, const std::string& url, const std::string& cause) {
  const char* op = req.method == HttpMethod::Head ? "Head" : "Get";
  return Error::fail(std::string(op) + " \"" + url + "\": " + cause);
}

}  // namespace

std::expected<HttpResponse, Error> httpRequest(const HttpRequest& req) {
  globalInit();
  CurlPtr curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(clientError(req, req.url, "out of memory"));
  CURL* h = curl.get();

  Exchange ex;
  ex.req = &req;
  ex.curl = h;
  // Reading the local roots is no part of the exchange the limits measure.
  const std::string& roots = trustedRoots(req.env);
  ex.lastByte = Clock::now();
  const Clock::time_point deadline =
      req.timeout ? Clock::now() + *req.timeout : Clock::time_point();

  char errorText[CURL_ERROR_SIZE];
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};

  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr);
  // Without any root at all, verification simply finds no issuer.
  if (!roots.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  }
  if (req.method == HttpMethod::Head) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  if (req.stallLimit) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  // With a time limit, a stuck name lookup must not hold the caller past it.
  if (req.timeout) curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);

  std::string url = req.url;
  for (int requests = 1;; ++requests) {
    std::optional<UrlTarget> parts = parseUrlTarget(url);
    if (!parts) return std::unexpected(clientError(req, url, "malformed URL"));
    if (parts->scheme != "http" && parts->scheme != "https")
      return std::unexpected(
          clientError(req, url, "unsupported protocol scheme \"" + parts->scheme + "\""));

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, proxyFor(url, req.env).c_str());
    if (req.timeout) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::unexpected(clientError(req, url, "Operation timed out"));
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }

    ex.startHop();
    errorText[0] = '\0';
    CURLcode rc = curl_easy_perform(h);

    if (ex.redirect && !ex.stalled && !ex.callbackError) {
      std::expected<std::string, std::string> next = resolveLocation(url, ex.location);
      if (!next) return std::unexpected(clientError(req, url, next.error()));
      if (requests >= kMaxRequests)
        return std::unexpected(clientError(req, *next, "stopped after 10 redirects"));
      url = std::move(*next);
      continue;
    }
    // Complete headers make a response even when its body then fails, so the
    // caller sees the status before the failure, as with a streamed body.
    if (!ex.responded && !ex.callbackError && (ex.headersDone || rc == CURLE_OK)) ex.respond();
    if (ex.callbackError) return std::unexpected(ex.callbackError);
    if (ex.stalled) return std::unexpected(req.stallError);
    if (rc != CURLE_OK) {
      std::string cause = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
      return std::unexpected(clientError(req, url, std::string(trimBlanks(cause))));
    }
    return ex.response;
  }
}

std::string certificateBlocks(std::string_view pem) {
  std::unordered_set<std::string> seen;
  std::string out;
  addCertificates(pem, seen, out);
  return out;
}

}  // namespace platform
