// The executable under test (TAVRIN_INSTALLER, a release build say) against
// the development build, on the same network failures: every status line they
// print must be the same, libcurl's own error texts included. Without
// TAVRIN_INSTALLER there is nothing to compare and the test is skipped.
//
// Most of a run is the program's own pauses between attempts and its probe
// time limits, so every run of a test goes on at once, each on a machine of
// its own; under qemu the arm64 release would otherwise take most of the
// test's time limit.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/machine.h"
#include "support/servers.h"
#include "support/target.h"

namespace {

using support::RunResult;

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

struct Case {
  const char* name;
  std::function<void(support::Machine&)> setup;
  std::string answers;
  std::string want;         // part of the error line
  bool ownNetwork = false;  // run in an empty network namespace
};

// Runs every case with the development build and with the executable under
// test, all at once, and compares their tagged lines. The two runs of a case
// share its machine, whose closed proxy port, say, appears in their lines;
// a failed run leaves nothing there that the other could meet.
void expectTheSameLines(const std::vector<Case>& cases) {
  const std::string development = support::developmentInstallerPath();
  const std::string programs[] = {development, support::installerPath()};
  std::vector<std::unique_ptr<support::Machine>> machines;
  std::vector<std::future<RunResult>> results;
  for (const Case& c : cases) {
    machines.push_back(std::make_unique<support::Machine>());
    support::Machine& m = *machines.back();
    m.remove("node");
    c.setup(m);
    for (const std::string& program : programs) {
      // unshare --net: name lookups fail at once, and nothing leaves the
      // machine.
      support::RunOptions opts{.env = m.env, .input = c.answers};
      std::string path = program;
      if (c.ownNetwork) {
        opts.args = {"--net", "--", program};
        path = "/usr/bin/unshare";
      }
      results.push_back(
          std::async(std::launch::async, [path, opts] { return support::run(path, opts); }));
    }
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::vector<std::string> outs;
    for (size_t k = 0; k < 2; ++k) {
      const support::TargetValues& target =
          k == 0 ? support::buildTarget() : support::installerTarget();
      RunResult r = results[2 * i + k].get();
      EXPECT_EQ(r.status, 1) << programs[k] << "\n" << r.out;
      outs.push_back(taggedLines(r.out, target));
    }
    EXPECT_NE(outs[0].find(cases[i].want), std::string::npos) << outs[0];
    EXPECT_EQ(outs[1], outs[0]);
    EXPECT_EQ(outs[1].find("s3cret"), std::string::npos) << outs[1];
  }
}

TEST(ReleaseBuild, PrintsWhatTheDevelopmentBuildPrintsOnEveryNetworkFailure) {
  if (support::installerPath() == support::developmentInstallerPath())
    GTEST_SKIP() << "TAVRIN_INSTALLER names no other executable";

  support::TestCerts trusted(support::mirrorHost());
  support::TestCerts untrusted(support::mirrorHost());
  support::LocalServer server(&untrusted);
  server.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("archive", "application/octet-stream");
  });
  server.start();
  support::ConnectProxy toNowhere(support::closedPort());
  support::ConnectProxy guarded(server.port(), {.credentials = "tavrin:s3cret"});
  const std::string guardedAt = "127.0.0.1:" + std::to_string(guarded.port());
  support::SilentServer hung;

  expectTheSameLines({
      {"proxy down", [](support::Machine&) {}, "y\n", "Couldn't connect to server"},
      {"the proxy cannot reach the server",
       [&](support::Machine& m) {
         setProxies(m, "http://127.0.0.1:" + std::to_string(toNowhere.port()));
       },
       "y\n", "CONNECT tunnel failed, response 502"},
      {"the proxy asks for credentials",
       [&](support::Machine& m) { setProxies(m, "http://" + guardedAt); }, "y\n",
       "代理服务器要求身份验证 (HTTP 407)"},
      // The proxy lets the credentials through, so the certificate fails:
      // one run for the untrusted certificate and the password never shown.
      {"an untrusted certificate, through a proxy with credentials in its address",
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
  });
}

TEST(ReleaseBuild, PrintsWhatTheDevelopmentBuildPrintsWhenTheProxysNameDoesNotResolve) {
  if (support::installerPath() == support::developmentInstallerPath())
    GTEST_SKIP() << "TAVRIN_INSTALLER names no other executable";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";

  expectTheSameLines({
      {"unknown host",
       [](support::Machine& m) {
         setProxies(m, "http://" + std::string(support::kMadeUpHost) + ":3128");
       },
       "y\n", "Could not resolve proxy: " + std::string(support::kMadeUpHost), true},
  });
}

}  // namespace
