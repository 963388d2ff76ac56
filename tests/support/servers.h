#pragma once

// Loopback network fixtures: a throwaway certificate authority, HTTP(S)
// servers on 127.0.0.1 and a small CONNECT proxy. Nothing here leaves the
// machine.

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/http.h"

namespace support {

// A host name that resolves nowhere; only a proxy of the test can reach it.
inline constexpr std::string_view kMadeUpHost = "corvale-mirror.test";

// A fresh certificate authority and a server certificate signed by it for
// localhost, 127.0.0.1, kMadeUpHost and `extraHost` when given (a real
// host name that a test's proxy brings here), or each of `extraHosts`.
class TestCerts {
 public:
  explicit TestCerts(std::string_view extraHost = {});
  explicit TestCerts(const std::vector<std::string>& extraHosts);
  ~TestCerts();
  TestCerts(const TestCerts&) = delete;
  TestCerts& operator=(const TestCerts&) = delete;

  X509* serverCert() const { return serverCert_; }
  EVP_PKEY* serverKey() const { return serverKey_; }
  // The authority's certificate as PEM text.
  std::string caPem() const;

 private:
  EVP_PKEY* caKey_ = nullptr;
  X509* caCert_ = nullptr;
  EVP_PKEY* serverKey_ = nullptr;
  X509* serverCert_ = nullptr;
};

// An HTTP server on 127.0.0.1 (HTTPS when given certificates), run in a
// thread of its own. Register handlers on server() before start().
class LocalServer {
 public:
  explicit LocalServer(const TestCerts* tls = nullptr);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  httplib::Server& server() { return *server_; }
  void start();
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https) followed by `path`.
  std::string url(std::string_view path = "") const;

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = -1;
  std::thread thread_;
};

// What a ConnectProxy asks of its clients and how it talks to them.
struct ProxyOptions {
  // "user:password": a CONNECT without "Proxy-Authorization: Basic" of
  // these gets 407 and the connection ends. Nothing asked when empty.
  std::string credentials;
  // Speaks TLS to its clients with these certificates (an https:// proxy).
  const TestCerts* tls = nullptr;
  // Above 0: tunnels run side by side, and a CONNECT while this many are
  // open gets 403 and the connection ends, as a proxy that allows a client
  // so many answers. 0: one connection at a time.
  int maxTunnels = 0;
};

// A proxy on 127.0.0.1 that answers every CONNECT by tunnelling to
// 127.0.0.1:`targetPort`, whatever host was asked for, and remembers what was
// asked. One connection at a time, unless opts.maxTunnels says otherwise.
class ConnectProxy {
 public:
  explicit ConnectProxy(int targetPort, ProxyOptions opts = {});
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  // The "host:port" of each CONNECT so far, refused ones included.
  std::vector<std::string> targets() const;
  // The CONNECTs refused because maxTunnels were open.
  int refused() const;

 private:
  void serve();
  void tunnel(int client);
  int targetPort_;
  ProxyOptions opts_;
  SSL_CTX* tlsCtx_ = nullptr;
  int listener_ = -1;
  int port_ = -1;
  int stopPipe_[2] = {-1, -1};
  mutable std::mutex mu_;
  std::vector<std::string> targets_;
  int open_ = 0;                      // tunnels open, under mu_
  int refused_ = 0;                   // under mu_
  std::vector<std::thread> tunnels_;  // with maxTunnels, one per client
  std::thread thread_;
};

// A loopback port that takes connections and never says a word: the system
// completes each one into the listen queue, and nothing ever reads it. A
// server, a TLS server or a proxy that has hung, as its client sees it.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }
  // "SCHEME://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view scheme, std::string_view path = "") const;

 private:
  int fd_ = -1;
  int port_ = -1;
};

// The host of an address: "https://host/path" gives "host".
std::string hostOf(std::string_view url);

// The mainland Node.js mirror's host, as the program has it built in: the
// host the end-to-end tests' servers hold a certificate for, so the run
// picks the mirror and its download comes to them.
std::string mirrorHost();

// An environment of exactly these variables, for the HTTP layer.
platform::Environment fixedEnv(std::map<std::string, std::string> vars);

// Blocks a server handler until release() (or a safety limit), so a test can
// hold an answer back without sleeping for long.
class Gate {
 public:
  void wait();
  void release();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace support
