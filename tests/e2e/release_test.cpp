// The executable under test (TAVRIN_INSTALLER, a release build say) against
// the development build, on the same network failures: every status line they
// print must be the same, libcurl's own error texts included. Without
// TAVRIN_INSTALLER there is nothing to compare and the test is skipped.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "addresses.h"
#include "support/harness.h"
#include "support/machine.h"
#include "support/servers.h"
#include "support/target.h"

namespace {

using support::RunResult;

// A loopback port that takes connections into its backlog and never
// answers: a proxy that has hung.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = -1;
};

// The mainland Node.js mirror's host, for which the test server holds a
// certificate.
std::string mirrorHost() {
  std::string host(addresses::kNodeDistCN.substr(addresses::kNodeDistCN.find("//") + 2));
  return host.substr(0, host.find('/'));
}

void setProxies(support::Machine& m, const std::string& proxy) {
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    m.env[name] = proxy;
  }
}

// The tagged lines of a run ("[INFO] …", "[ERROR] …"), with what may differ
// between two executables that fail alike put in a common form: libcurl's
// "after N ms", and the OS row and archive name of each one's processor.
std::string taggedLines(const std::string& out, const support::TargetValues& target) {
  static const std::regex elapsed("after [0-9]+ ms");
  std::string lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    // A question and the step after it share a line.
    size_t tag = line.find('[');
    if (tag != std::string::npos) lines += line.substr(tag) + "\n";
    start = end + 1;
  }
  for (const std::string* value : {&target.osRow, &target.nodeArchive}) {
    for (size_t at; (at = lines.find(*value)) != std::string::npos;)
      lines.replace(at, value->size(), "<target>");
  }
  return std::regex_replace(lines, elapsed, "after N ms");
}

TEST(ReleaseBuild, PrintsWhatTheDevelopmentBuildPrintsOnEveryNetworkFailure) {
  const std::string release = support::installerPath();
  const std::string development = support::developmentInstallerPath();
  if (release == development) GTEST_SKIP() << "TAVRIN_INSTALLER names no other executable";

  support::TestCerts trusted(mirrorHost());
  support::TestCerts untrusted(mirrorHost());
  support::LocalServer server(&untrusted);
  server.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("archive", "application/octet-stream");
  });
  server.start();
  support::ConnectProxy toServer(server.port());
  support::ConnectProxy toNowhere(support::closedPort());
  support::ConnectProxy guarded(server.port(), {.credentials = "tavrin:s3cret"});
  const std::string guardedAt = "127.0.0.1:" + std::to_string(guarded.port());
  SilentListener hung;

  struct Case {
    const char* name;
    std::function<void(support::Machine&)> setup;
    std::string answers;
    std::string want;         // part of the error line
    bool ownNetwork = false;  // run in an empty network namespace
  } cases[] = {
      {"proxy down", [](support::Machine&) {}, "y\n", "Couldn't connect to server"},
      {"the proxy cannot reach the server",
       [&](support::Machine& m) {
         setProxies(m, "http://127.0.0.1:" + std::to_string(toNowhere.port()));
       },
       "y\n", "CONNECT tunnel failed, response 502"},
      {"unknown host",
       [](support::Machine& m) {
         setProxies(m, "http://" + std::string(support::kMadeUpHost) + ":3128");
       },
       "y\n", "Could not resolve proxy: " + std::string(support::kMadeUpHost), true},
      {"untrusted certificate",
       [&](support::Machine& m) {
         setProxies(m, "http://127.0.0.1:" + std::to_string(toServer.port()));
         support::writeFile(m.root / "ca.pem", trusted.caPem());
         m.env["SSL_CERT_FILE"] = m.root / "ca.pem";
       },
       "y\n", "SSL certificate problem: unable to get local issuer certificate"},
      {"the proxy asks for credentials",
       [&](support::Machine& m) { setProxies(m, "http://" + guardedAt); }, "y\n",
       "代理服务器要求身份验证 (HTTP 407)"},
      {"the credentials in the proxy's address are sent, and never shown",
       [&](support::Machine& m) {
         setProxies(m, "http://tavrin:s3cret@" + guardedAt);
         support::writeFile(m.root / "ca.pem", trusted.caPem());
         m.env["SSL_CERT_FILE"] = m.root / "ca.pem";
       },
       "y\n", "SSL certificate problem: unable to get local issuer certificate"},
      {"timeout: both probes give up, the mirrors are taken",
       [&](support::Machine& m) {
         setProxies(m, "http://127.0.0.1:" + std::to_string(hung.port()));
       },
       "n\n", "[WARN] 检测到网络受限，自动切换国内镜像源"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ownNetwork && ::geteuid() != 0) {
      ADD_FAILURE() << "needs root for a network namespace";
      continue;
    }
    support::Machine m;
    m.remove("node");
    c.setup(m);
    std::vector<std::string> outs;
    for (const std::string& program : {development, release}) {
      const support::TargetValues& target =
          program == development ? support::buildTarget() : support::installerTarget();
      // unshare --net: name lookups fail at once, and nothing leaves the
      // machine.
      RunResult r =
          c.ownNetwork
              ? support::run("/usr/bin/unshare",
                             {.args = {"--net", "--", program}, .env = m.env, .input = c.answers})
              : support::run(program, {.env = m.env, .input = c.answers});
      EXPECT_EQ(r.status, 1) << program << "\n" << r.out;
      outs.push_back(taggedLines(r.out, target));
    }
    EXPECT_NE(outs[0].find(c.want), std::string::npos) << outs[0];
    EXPECT_EQ(outs[1], outs[0]);
    EXPECT_EQ(outs[1].find("s3cret"), std::string::npos) << outs[1];
  }
}

}  // namespace
