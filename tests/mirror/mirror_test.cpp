/*
 * Exercises the choice between default and mainland download sources, from a single HTTP probe up
 * to the finished Node.js address. The probe tests run against servers on this machine and pass
 * the environment in as a lookup, so proxy and certificate settings come from the test and not
 * from the caller's shell. The detection tests either replace the probe with a function that
 * records what it was asked, or let the probes fail at a closed proxy. The last tests need no
 * network, as they only compare the addresses built from a set and a version.
 */
#include "mirror/mirror.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>

#include "addresses.h"
#include "platform/scope.h"
#include "support/harness.h"
#include "support/scoped_env.h"
#include "support/servers.h"
#include "support/target.h"

using namespace std::chrono_literals;

// The probe asks whether a host answers, not whether the path is good, so 403 and 404 count as
// reachable while 500 and 503 do not. A 302 without a Location cannot be followed and is judged by
// its own status.
TEST(CanReach, CountsEveryAnswerBelow500AsReachableOverHttpAndHttps) {
  support::TempDir tmp;
  support::TestCerts certs;
  support::writeFile(tmp / "ca.pem", certs.caPem());
  // Both proxies refuse connections, so the reachable rows also show that requests to the local
  // servers bypass the proxy settings.
  const platform::EnvLookup env = support::fixedEnv({{"HTTPS_PROXY", support::closedUrl()},
                                                     {"HTTP_PROXY", support::closedUrl()},
                                                     {"SSL_CERT_FILE", tmp / "ca.pem"}});

  support::LocalServer plain;
  support::LocalServer secure(&certs);
  for (support::LocalServer* srv : {&plain, &secure}) {
    // One handler returns whatever status the path names, which lets the same table run over both
    // servers.
    srv->server().Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
    });
    srv->start();
  }

  struct Case {
    const char* path;
    bool reachable;
  } cases[] = {
      {"/status/200", true},  {"/status/204", true},  {"/status/403", true},
      {"/status/404", true},  {"/status/405", true},  {"/status/302", true},  // no Location
      {"/status/500", false}, {"/status/503", false},
  };
  for (support::LocalServer* srv : {&plain, &secure}) {
    for (const Case& c : cases) {
      std::string url = srv->url(c.path);
      SCOPED_TRACE(url);
      EXPECT_EQ(mirror::canReach(url, 5s, env), c.reachable);
    }
  }
}

// The handler holds its answer until the gate opens, so the connection succeeds and only the 300
// ms limit can end the probe.
TEST(CanReach, FailsWhenTheAnswerTakesLongerThanTheLimit) {
  support::Gate gate;
  support::LocalServer srv;
  srv.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.status = 200;
  });
  srv.start();
  // Declared after the server, so it runs before the server is destroyed. Otherwise the handler
  // would still be waiting at the gate while the server shuts down.
  platform::Defer release([&] { gate.release(); });

  EXPECT_FALSE(mirror::canReach(srv.url("/"), 300ms, support::fixedEnv({})));
}

// The number in the path is the count of redirects still to come: /r/9 passes through nine of them
// and ends at /r/0 with 200, while /r/10 needs a tenth.
TEST(CanReach, FollowsNineRedirectsButNotTen) {
  support::LocalServer srv;
  srv.server().Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.status = 200;
      return;
    }
    res.status = 301;
    res.set_header("Location", "/r/" + std::to_string(left - 1));
  });
  // A redirect is itself an answer below 500, so this one shows that the probe judges the page it
  // leads to.
  srv.server().Get("/broken", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/status-500", 302);
  });
  srv.server().Get("/status-500",
                   [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  srv.start();

  const platform::EnvLookup env = support::fixedEnv({});
  EXPECT_TRUE(mirror::canReach(srv.url("/r/9"), 5s, env));
  EXPECT_FALSE(mirror::canReach(srv.url("/r/10"), 5s, env));
  EXPECT_FALSE(mirror::canReach(srv.url("/broken"), 5s, env)) << "the final answer decides";
}

TEST(CanReach, NamesTheProgramAndItsVersionAsItsUserAgent) {
  support::LocalServer srv;
  // Written on the server's thread and read here, hence atomic. It starts as false, so a request
  // that never arrives fails the test too.
  std::atomic<bool> named{false};
  srv.server().Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    named = req.get_header_value("User-Agent") == "tavrin-installer/1.0.0";
    res.status = 200;
  });
  srv.start();

  EXPECT_TRUE(mirror::canReach(srv.url("/"), 5s, support::fixedEnv({})));
  EXPECT_TRUE(named);
}

// Both probes go to the same server and differ only in SSL_CERT_FILE, so the certificate authority
// alone decides the result.
TEST(CanReach, TrustsASelfSignedServerOnlyWhenSslCertFileNamesItsAuthority) {
  support::TempDir tmp;
  support::TestCerts certs;
  support::writeFile(tmp / "ca.pem", certs.caPem());
  support::LocalServer srv(&certs);
  srv.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  srv.start();

  EXPECT_FALSE(mirror::canReach(srv.url("/"), 5s, support::fixedEnv({})));
  EXPECT_TRUE(
      mirror::canReach(srv.url("/"), 5s, support::fixedEnv({{"SSL_CERT_FILE", tmp / "ca.pem"}})));
}

// The made-up host gets its answer through the proxy, which is built with the local server's port.
// The 404 still counts as reachable, as it does without a proxy.
TEST(CanReach, GoesThroughTheProxyOfTheEnvironmentForOtherHosts) {
  support::TempDir tmp;
  support::TestCerts certs;
  support::writeFile(tmp / "ca.pem", certs.caPem());
  support::LocalServer srv(&certs);
  srv.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  srv.start();
  support::ConnectProxy proxy(srv.port());

  const std::string url =
      "https://" + std::string(support::kMadeUpHost) + ":" + std::to_string(srv.port());
  EXPECT_TRUE(mirror::canReach(
      url, 5s,
      support::fixedEnv({{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port())},
                         {"SSL_CERT_FILE", tmp / "ca.pem"}})));
  // Shows that the probe really used the proxy, and did so with a single tunnel.
  EXPECT_EQ(proxy.targets().size(), 1u);

  // A proxy that cannot be reached fails the probe; the lower-case name counts too.
  EXPECT_FALSE(mirror::canReach(url, 5s,
                                support::fixedEnv({{"HTTPS_PROXY", support::closedUrl()},
                                                   {"SSL_CERT_FILE", tmp / "ca.pem"}})));
  EXPECT_FALSE(mirror::canReach(url, 5s,
                                support::fixedEnv({{"https_proxy", support::closedUrl()},
                                                   {"SSL_CERT_FILE", tmp / "ca.pem"}})));
}

// npm decides first: when it fails, the mainland set is taken whatever GitHub answers, and the
// user reads the same line in both cases. When only GitHub fails, the default set stays and just
// its GitHub address is exchanged.
TEST(DetectNetwork, PicksTheSetAndItsLineFromTheTwoProbes) {
  mirror::Mirrors mixed = mirror::defaultMirrors();
  mixed.GitHub = std::string(addresses::kGitHubProxyCN);
  struct Case {
    const char* name;
    bool npmOK;
    bool githubOK;
    const char* line;
    mirror::Mirrors want;
  } cases[] = {
      {"both reachable", true, true, "[INFO] 网络直连正常，使用默认源", mirror::defaultMirrors()},
      {"only npm", true, false, "[WARN] npm 可达但 GitHub 不可达，GitHub 相关下载使用镜像加速",
       mixed},
      {"only GitHub", false, true, "[WARN] 检测到网络受限，自动切换国内镜像源",
       mirror::cnMirrors()},
      {"neither", false, false, "[WARN] 检测到网络受限，自动切换国内镜像源", mirror::cnMirrors()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::chrono::milliseconds>> asked;
    mirror::Mirrors got;
    std::string out = support::captureStdout([&] {
      got = mirror::DetectNetwork([&](const std::string& url, std::chrono::milliseconds timeout) {
        asked.emplace_back(url, timeout);
        // Any address but the npm one gets the GitHub answer; a wrong address is caught by the
        // comparison with wantAsked.
        return url == addresses::kNpmRegistry ? c.npmOK : c.githubOK;
      });
    });

    EXPECT_EQ(out, "[INFO] 检测网络环境...\n" + std::string(c.line) + "\n");
    // Both addresses are expected in every row, so a failed npm probe must not skip the GitHub
    // one.
    const std::vector<std::pair<std::string, std::chrono::milliseconds>> wantAsked{
        {std::string(addresses::kNpmRegistry), 5s}, {std::string(addresses::kGitHubRoot), 5s}};
    EXPECT_EQ(asked, wantAsked);
    EXPECT_EQ(got.GitHub, c.want.GitHub);
    EXPECT_EQ(got.NPM, c.want.NPM);
    EXPECT_EQ(got.NodeJS, c.want.NodeJS);
    EXPECT_EQ(got.UseCN, c.want.UseCN);
  }
}

// This overload takes an environment instead of a probe. All four spellings are set, so whichever
// one is read leads to the closed proxy, both probes fail, and the result is that of the "neither"
// row above.
TEST(DetectNetwork, ChoosesTheMainlandSetWhenTheProxyOfTheEnvironmentIsDown) {
  // Both real addresses are asked for through a closed loopback proxy, so
  // nothing leaves the machine.
  const platform::Environment env = {
      "HTTPS_PROXY=" + support::closedUrl(),
      "https_proxy=" + support::closedUrl(),
      "HTTP_PROXY=" + support::closedUrl(),
      "http_proxy=" + support::closedUrl(),
  };
  mirror::Mirrors got;
  std::string out = support::captureStdout([&] { got = mirror::DetectNetwork(env); });
  EXPECT_TRUE(got.UseCN);
  EXPECT_EQ(got.NPM, mirror::cnMirrors().NPM);
  EXPECT_EQ(out, "[INFO] 检测网络环境...\n[WARN] 检测到网络受限，自动切换国内镜像源\n");
}

// Each set's own download address and the other source's, the one a failed
// download goes on with.
TEST(NodeDownloadURL, UsesTheRecordsRootOnlyForTheMainlandSetAndTheOtherSourceBuildsItsOwn) {
  // These three sets separate the flag from the address: mixed and odd keep the default set's
  // UseCN, so a changed GitHub or NodeJS field has no effect on their download address, while
  // oddMainland has the flag and its changed root is used.
  mirror::Mirrors mixed = mirror::defaultMirrors();
  mixed.GitHub = mirror::cnMirrors().GitHub;
  mirror::Mirrors odd = mirror::defaultMirrors();
  odd.NodeJS = "https://elsewhere.example";
  mirror::Mirrors oddMainland = mirror::cnMirrors();
  oddMainland.NodeJS = "https://elsewhere.example";
  // The version is passed without a "v", and the directory part adds it. The archive name depends
  // on the machine the test is built for, so it comes from the build target.
  const std::string file = "/v22.13.1/" + support::buildTarget().nodeArchive;
  const std::string official = std::string(addresses::kNodeDist) + file;
  const std::string mainland = std::string(addresses::kNodeDistCN) + file;
  struct Case {
    const char* name;
    mirror::Mirrors m;
    std::string own;
    std::string other;
  } cases[] = {
      {"mainland, whose other source is the official site", mirror::cnMirrors(), mainland,
       official},
      {"default, whose other source is the mirror", mirror::defaultMirrors(), official, mainland},
      {"mixed downloads as the default set does", mixed, official, mainland},
      {"not mainland ignores its own root", odd, official, mainland},
      {"mainland takes its own root, the other source does not", oddMainland,
       "https://elsewhere.example" + file, official},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.m.NodeDownloadURL("22.13.1"), c.own);
    EXPECT_EQ(mirror::otherNodeDownloadURL(c.m, "22.13.1"), c.other);
  }
  EXPECT_TRUE(mirror::cnMirrors().NodeJS.ends_with("/mirrors/node"));
}

// The archive name and the download address are built by separate calls and have to agree, or a
// file would be looked for under another name than the one it was fetched by.
TEST(NodeArchiveName, IsTheLastPartOfEveryDownloadURL) {
  EXPECT_EQ(mirror::nodeArchiveName("22.13.1"), support::buildTarget().nodeArchive);
  for (const mirror::Mirrors* m : {&mirror::defaultMirrors(), &mirror::cnMirrors()}) {
    EXPECT_TRUE(
        m->NodeDownloadURL("23.0.0").ends_with("/v23.0.0/" + mirror::nodeArchiveName("23.0.0")));
  }
}
