#include "support/servers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>

#include "addresses.h"
#include "platform/scope.h"

namespace support {
namespace {

// The context carries subject and issuer because values such as "hash" and "keyid:always" are
// computed from those certificates. X509_add_ext stores a copy, so the extension is freed here. A
// rejected value fails the test but returns only from this helper.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(ext, nullptr) << value;
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`, signed by `issuer` (self-signed when
// the issuer is the certificate itself, i.e. null).
X509* makeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial,
               const std::vector<std::string>& extraHosts = {}) {
  X509* cert = X509_new();
  // The field counts from zero: 2 stands for X.509 version 3, the one that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago, so a clock slightly behind still accepts it, until 30 days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // With no issuer the certificate names itself, so its subject has to be filled in before it is
  // copied as the issuer name.
  X509* signer = issuer != nullptr ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  // Hashes the public key, so it must follow X509_set_pubkey. The authority's own identifier is
  // also what the server certificate's authority identifier is taken from.
  addExtension(cert, signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
    addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
    std::string san = "DNS:localhost,IP:127.0.0.1,DNS:" + std::string(kMadeUpHost);
    for (const std::string& host : extraHosts) san += ",DNS:" + host;
    addExtension(cert, signer, NID_subject_alt_name, san.c_str());
  }
  // Signing comes last: the signature covers everything set above, and a later change would
  // invalidate it.
  X509_sign(cert, issuerKey != nullptr ? issuerKey : key, EVP_sha256());
  return cert;
}

// Setting -1 makes a second call harmless: it cannot close a number that has since been given to
// another file.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

TestCerts::TestCerts(std::string_view extraHost)
    : TestCerts(extraHost.empty() ? std::vector<std::string>{}
                                  : std::vector<std::string>{std::string(extraHost)}) {}

TestCerts::TestCerts(const std::vector<std::string>& extraHosts) {
  // The mask keeps 31 bits, so the serial is never negative. The server certificate takes the next
  // number, so the two differ.
  long serial =
      static_cast<long>(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7fffffff);
  caKey_ = EVP_EC_gen("P-256");
  serverKey_ = EVP_EC_gen("P-256");
  caCert_ = makeCert(caKey_, "Tavrin Test CA", nullptr, nullptr, serial);
  serverCert_ = makeCert(serverKey_, "localhost", caCert_, caKey_, serial + 1, extraHosts);
}

TestCerts::~TestCerts() {
  X509_free(serverCert_);
  X509_free(caCert_);
  EVP_PKEY_free(serverKey_);
  EVP_PKEY_free(caKey_);
}

std::string TestCerts::caPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, caCert_);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The bytes belong to the BIO, so they are copied before it is freed.
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

LocalServer::LocalServer(const TestCerts* tls) : tls_(tls != nullptr) {
  if (tls != nullptr) {
    server_ = std::make_unique<httplib::SSLServer>(tls->serverCert(), tls->serverKey());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
}

// Separate from the constructor so that handlers can be registered through server() before the
// thread takes connections. Binding happens on the calling thread, so port_ is known on return; if
// it fails, no thread is started.
void LocalServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  ASSERT_GT(port_, 0);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop() that comes before the thread listens is lost, and the thread
  // then waits for a connection for ever: a server that no test reaches
  // would hang its destructor.
  for (int i = 0; i < 10000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The stop has to come before the join, which would otherwise wait for a listening loop that does
// not end. Without a successful start() there is no thread to join.
LocalServer::~LocalServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LocalServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

ConnectProxy::ConnectProxy(int targetPort, ProxyOptions opts)
    : targetPort_(targetPort), opts_(std::move(opts)) {
  if (opts_.tls != nullptr) {
    tlsCtx_ = SSL_CTX_new(TLS_server_method());
    if (tlsCtx_ == nullptr || SSL_CTX_use_certificate(tlsCtx_, opts_.tls->serverCert()) != 1 ||
        SSL_CTX_use_PrivateKey(tlsCtx_, opts_.tls->serverKey()) != 1) {
      ADD_FAILURE() << "proxy TLS set-up failed";
      return;
    }
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "proxy set-up: " << std::strerror(errno);
    return;
  }
  port_ = ntohs(addr.sin_port);
  // Started last, since serve() and tunnel() use the listener, the stop pipe and the TLS context
  // without a lock.
  thread_ = std::thread([this] { serve(); });
}

// The byte in the stop pipe is never read, so it stays readable and wakes every poll that watches
// the pipe, in serve() and in all tunnels. serve() is joined first because it alone adds to
// tunnels_. The descriptors are closed only when no thread can still be using them.
ConnectProxy::~ConnectProxy() {
  if (stopPipe_[1] >= 0) (void)!::write(stopPipe_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  for (std::thread& t : tunnels_) t.join();
  closeFd(listener_);
  closeFd(stopPipe_[0]);
  closeFd(stopPipe_[1]);
  SSL_CTX_free(tlsCtx_);
}

std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard<std::mutex> lock(mu_);
  return targets_;
}

int ConnectProxy::refused() const {
  std::lock_guard<std::mutex> lock(mu_);
  return refused_;
}

void ConnectProxy::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the listener, so a waiting client does not delay the stop.
    if (fds[1].revents != 0) return;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // With a limit each client gets its own thread, so that one too many can be refused while the
    // others are still open. Without one, clients are served one after another, and the next waits
    // in the listen queue.
    if (opts_.maxTunnels > 0) {
      tunnels_.emplace_back([this, client] {
        tunnel(client);
        ::close(client);
      });
      continue;
    }
    tunnel(client);
    ::close(client);
  }
}

// Reads the request head, decides on it, connects to the target and then copies bytes both ways.
// The caller closes `client`; freeing the SSL object does not.
void ConnectProxy::tunnel(int client) {
  // The client's side, in TLS for an https:// proxy.
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, SSL_free);
  if (tlsCtx_ != nullptr) {
    ssl.reset(SSL_new(tlsCtx_));
    SSL_set_fd(ssl.get(), client);
    if (SSL_accept(ssl.get()) != 1) return;
  }
  // Gives the number of bytes read, or 0 or less at the end or on an error; over TLS both of those
  // become -1.
  const auto readClient = [&](char* buf, size_t n) -> ssize_t {
    if (!ssl) return ::read(client, buf, n);
    int got = SSL_read(ssl.get(), buf, static_cast<int>(n));
    return got > 0 ? got : -1;
  };
  const auto writeClient = [&](const char* buf, size_t n) -> bool {
    if (!ssl) return ::write(client, buf, n) == static_cast<ssize_t>(n);
    return SSL_write(ssl.get(), buf, static_cast<int>(n)) == static_cast<int>(n);
  };
  // TLS may hold decrypted bytes that poll cannot see.
  const auto clientPending = [&] { return ssl && SSL_pending(ssl.get()) > 0; };

  // Read the request head.
  std::string head;
  char buf[16384];
  // The 10 seconds apply to each wait, not to the whole head.
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!clientPending()) {
      pollfd fds[2] = {{client, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, 10000) <= 0 || fds[1].revents != 0) return;
    }
    ssize_t n = readClient(buf, sizeof buf);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  // The 4 takes in the blank line. What follows it was sent ahead by the client and belongs to the
  // tunnel, so it is kept for the target.
  size_t end = head.find("\r\n\r\n") + 4;
  std::string rest = head.substr(end);
  std::string line = head.substr(0, head.find("\r\n"));
  if (!line.starts_with("CONNECT ")) {
    const char kRefused[] = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
    writeClient(kRefused, sizeof kRefused - 1);
    return;
  }
  bool refused = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // From "CONNECT a.test:443 HTTP/1.1" this takes "a.test:443", the text between position 8 and
    // the next space. It is recorded before any refusal, so targets() lists refused requests too.
    targets_.push_back(line.substr(8, line.find(' ', 8) - 8));
    // Checked and counted under one lock, so two clients arriving together cannot both take the
    // last place. With a limit of 2 and 2 open, refused_ grows and open_ stays 2.
    refused = opts_.maxTunnels > 0 && open_ >= opts_.maxTunnels;
    ++(refused ? refused_ : open_);
  }
  // Returns before `closing` exists: a refused client was not added to open_ and must not be taken
  // off it.
  if (refused) {
    const char kRefused[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
    writeClient(kRefused, sizeof kRefused - 1);
    return;
  }
  // Counts the tunnel open until it ends, however it ends.
  platform::Defer closing([this] {
    std::lock_guard<std::mutex> lock(mu_);
    --open_;
  });
  if (!opts_.credentials.empty()) {
    // Base64 makes 4 characters of every 3 bytes begun, and EVP_EncodeBlock adds a NUL. For 5
    // bytes that is 8 + 1 = 9; the resize then drops the NUL.
    std::string encoded(4 * ((opts_.credentials.size() + 2) / 3) + 1, '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                              reinterpret_cast<const unsigned char*>(opts_.credentials.data()),
                              static_cast<int>(opts_.credentials.size()));
    encoded.resize(static_cast<size_t>(len));
    // Header names ignore case but Base64 does not, so the name is looked up in a lowered copy and
    // the value compared in the original at the same position.
    std::string lower = head.substr(0, end);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string wanted = "\r\nproxy-authorization: basic ";
    size_t at = lower.find(wanted);
    // The line end is part of the comparison, so a longer value that merely begins with the right
    // one does not pass.
    const bool given = at != std::string::npos &&
                       head.compare(at + wanted.size(), encoded.size() + 2, encoded + "\r\n") == 0;
    if (!given) {
      // The connection ends after this answer, so the client must open another to send
      // credentials, and its target is then listed twice.
      const char kAsk[] =
          "HTTP/1.1 407 Proxy Authentication Required\r\n"
          "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n";
      writeClient(kAsk, sizeof kAsk - 1);
      return;
    }
  }

  // Always the one local port, whatever host the client named; that is how made-up hosts reach a
  // test server.
  int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(targetPort_));
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const char kBad[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    writeClient(kBad, sizeof kBad - 1);
    ::close(upstream);
    return;
  }
  const char kOk[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  writeClient(kOk, sizeof kOk - 1);
  // Bytes sent ahead, such as the start of a TLS handshake, must reach the target before anything
  // the loop below reads.
  if (!rest.empty()) (void)!::write(upstream, rest.data(), rest.size());

  // Each pass moves one piece in one direction, the client's first. The tunnel ends when either
  // side closes or fails, after 10 seconds of silence, or on the stop byte.
  for (;;) {
    bool fromClient = clientPending();
    if (!fromClient) {
      pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
      if (::poll(fds, 3, 10000) <= 0 || fds[2].revents != 0) break;
      fromClient = fds[0].revents != 0;
    }
    if (fromClient) {
      ssize_t n = readClient(buf, sizeof buf);
      if (n <= 0 || ::write(upstream, buf, static_cast<size_t>(n)) != n) break;
    } else {
      // Reached only when poll reported an event that was neither the client's nor the stop
      // pipe's, so the read has something to return.
      ssize_t n = ::read(upstream, buf, sizeof buf);
      if (n <= 0 || !writeClient(buf, static_cast<size_t>(n))) break;
    }
  }
  ::close(upstream);
}

// Nothing accepts here, yet the kernel completes connections to a listening socket: a client
// connects, sends its request and waits for an answer that does not come.
SilentServer::SilentServer() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Room in the queue for every connection a test makes.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "silent server set-up: " << std::strerror(errno);
    return;
  }
  port_ = ntohs(addr.sin_port);
}

SilentServer::~SilentServer() { closeFd(fd_); }

std::string SilentServer::url(std::string_view scheme, std::string_view path) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string hostOf(std::string_view url) {
  std::string rest(url.substr(url.find("//") + 2));
  return rest.substr(0, rest.find('/'));
}

std::string mirrorHost() { return hostOf(addresses::kNodeDistCN); }

// Entries come out sorted by name, each name once, as the map holds them.
platform::Environment fixedEnv(std::map<std::string, std::string> vars) {
  platform::Environment env;
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  return env;
}

// Gives up after 10 seconds without saying so, so a forgotten release() slows a test but does not
// hang it. Once open, the gate stays open and later waits return at once.
void Gate::wait() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
}

void Gate::release() {
  {
    // Set under the lock, so a waiter that has just found the gate closed cannot miss the
    // notification before it sleeps.
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
  }
  cv_.notify_all();
}

}  // namespace support
