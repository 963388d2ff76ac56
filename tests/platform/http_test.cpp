#include "platform/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/stat.h>

#include "file_opens.h"
#include "platform/scope.h"
#include "platform/text.h"
#include "platform/trust.h"
#include "support/harness.h"
#include "support/servers.h"

using platform::HttpMethod;
using platform::HttpRequest;
using platform::HttpResponse;
using testing::HasSubstr;
using namespace std::chrono_literals;

namespace {

// Proxies of the environment point at a closed loopback port, so anything
// that would leave the machine fails instead.
std::map<std::string, std::string> hermeticVars(std::map<std::string, std::string> extra = {}) {
  std::string closed = support::closedUrl();
  std::map<std::string, std::string> vars{{"HTTPS_PROXY", closed}, {"HTTP_PROXY", closed}};
  for (auto& [k, v] : extra) vars[k] = v;
  return vars;
}

// The environment of a request that sets nothing else.
platform::Environment hermetic() { return support::fixedEnv(hermeticVars()); }

// What one exchange handed to its callbacks.
struct Fetched {
  std::expected<HttpResponse, platform::Error> result;
  std::vector<HttpResponse> responses;  // every onResponse call
  std::string body;
  bool bodyBeforeResponse = false;
};

Fetched fetch(HttpRequest req) {
  Fetched f;
  req.onResponse = [&f](const HttpResponse& r) {
    f.responses.push_back(r);
    return platform::Error();
  };
  req.onBody = [&f](std::string_view chunk) {
    if (f.responses.empty()) f.bodyBeforeResponse = true;
    f.body.append(chunk);
    return platform::Error();
  };
  f.result = platform::httpRequest(req);
  return f;
}

std::string errorText(const Fetched& f) { return f.result ? "" : f.result.error().message(); }

}  // namespace

TEST(HttpRequest, HandsOverStatusAndLengthBeforeTheBody) {
  support::LocalServer srv;
  std::string big(100000, 'b');
  srv.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 201;
    res.set_content(big, "application/octet-stream");
  });
  srv.start();

  Fetched f = fetch({.url = srv.url("/big"), .env = hermetic()});
  ASSERT_TRUE(f.result) << errorText(f);
  ASSERT_EQ(f.responses.size(), 1u);
  EXPECT_EQ(f.responses[0].status, 201);
  EXPECT_EQ(f.responses[0].contentLength, 100000);
  EXPECT_FALSE(f.bodyBeforeResponse);
  EXPECT_EQ(f.body, big);
  EXPECT_EQ(f.result->status, 201);
}

TEST(HttpRequest, ReportsAnAnswerWithoutBodyOnceAfterTheExchange) {
  support::LocalServer srv;
  srv.server().Get("/empty", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("", "text/plain");
  });
  srv.start();

  for (HttpMethod method : {HttpMethod::Get, HttpMethod::Head}) {
    SCOPED_TRACE(method == HttpMethod::Get ? "GET" : "HEAD");
    Fetched f = fetch({.method = method, .url = srv.url("/empty"), .env = hermetic()});
    ASSERT_TRUE(f.result) << errorText(f);
    ASSERT_EQ(f.responses.size(), 1u);
    EXPECT_EQ(f.responses[0].status, 200);
    EXPECT_EQ(f.body, "");
  }
}

TEST(HttpRequest, SendsItsUserAgentOnEveryRequestAndNoOtherHeaderOfItsOwn) {
  // Some CDNs and firewalls refuse requests without a User-Agent.
  support::LocalServer srv;
  std::mutex mu;
  std::vector<std::string> agents;
  std::vector<httplib::Headers> seen;
  const auto record = [&](const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mu);
    agents.push_back(req.method + " " + req.path + " " + req.get_header_value("User-Agent"));
    seen.push_back(req.headers);
  };
  srv.server().Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content("ok", "text/plain");
  });
  srv.server().Get("/moved", [&](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_redirect("/");
  });
  srv.start();

  for (HttpMethod method : {HttpMethod::Get, HttpMethod::Head}) {
    Fetched f = fetch({.method = method,
                       .url = srv.url("/moved"),
                       .userAgent = "tavrin-installer/1.0.0",
                       .env = hermetic()});
    ASSERT_TRUE(f.result) << errorText(f);
  }
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(agents, (std::vector<std::string>{
                        "GET /moved tavrin-installer/1.0.0", "GET / tavrin-installer/1.0.0",
                        "HEAD /moved tavrin-installer/1.0.0", "HEAD / tavrin-installer/1.0.0"}));
  for (const httplib::Headers& h : seen) {
    EXPECT_EQ(h.count("User-Agent"), 1u);
    EXPECT_EQ(h.count("Accept-Encoding"), 0u);
  }
}

TEST(HttpRequest, FollowsOnlyTheFiveRedirectCodesThatCarryALocation) {
  support::LocalServer srv;
  srv.server().Get(R"(/code/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    if (!req.has_param("bare")) res.set_header("Location", "/final");
    res.set_content("redirect body", "text/plain");
  });
  srv.server().Get("/final", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("final", "text/plain");
  });
  srv.start();

  struct Case {
    const char* path;
    long wantStatus;
  } cases[] = {
      {"/code/301", 200}, {"/code/302", 200},      {"/code/303", 200},      {"/code/307", 200},
      {"/code/308", 200}, {"/code/300", 300},      {"/code/304", 304},      {"/code/305", 305},
      {"/code/306", 306}, {"/code/302?bare", 302}, {"/code/301?bare", 301},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Fetched f = fetch({.url = srv.url(c.path), .env = hermetic()});
    ASSERT_TRUE(f.result) << errorText(f);
    EXPECT_EQ(f.result->status, c.wantStatus);
    ASSERT_EQ(f.responses.size(), 1u) << "only the final answer is handed over";
    if (c.wantStatus == 200) {
      EXPECT_EQ(f.body, "final");
    }
  }
}

TEST(HttpRequest, AllowsNineRedirectsAndFailsOnTheTenthKeepingTheMethod) {
  support::LocalServer srv;
  std::mutex mu;
  std::vector<std::string> methods;
  srv.server().Get(R"(/r/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> lock(mu);
      methods.push_back(req.method);
    }
    int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.set_content("done", "text/plain");
      return;
    }
    res.status = 302;
    res.set_header("Location", std::to_string(left - 1));  // relative to /r/
  });
  srv.start();

  for (HttpMethod method : {HttpMethod::Get, HttpMethod::Head}) {
    const std::string name = method == HttpMethod::Get ? "GET" : "HEAD";
    SCOPED_TRACE(name);
    {
      std::lock_guard<std::mutex> lock(mu);
      methods.clear();
    }
    Fetched nine = fetch({.method = method, .url = srv.url("/r/9"), .env = hermetic()});
    ASSERT_TRUE(nine.result) << errorText(nine);
    EXPECT_EQ(nine.result->status, 200);
    if (method == HttpMethod::Get) {
      EXPECT_EQ(nine.body, "done");
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      EXPECT_EQ(methods, std::vector<std::string>(10, name));
    }

    Fetched ten = fetch({.method = method, .url = srv.url("/r/10"), .env = hermetic()});
    std::string op = method == HttpMethod::Get ? "Get" : "Head";
    EXPECT_EQ(errorText(ten), op + " \"" + srv.url("/r/0") + "\": stopped after 10 redirects");
    EXPECT_TRUE(ten.responses.empty());
  }
}

TEST(HttpRequest, FollowsARedirectToAnotherServer) {
  support::LocalServer target;
  target.server().Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("from the other one", "text/plain");
  });
  target.start();
  support::LocalServer first;
  first.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(target.url("/file"), 307);
  });
  first.start();

  Fetched f = fetch({.url = first.url("/"), .env = hermetic()});
  ASSERT_TRUE(f.result) << errorText(f);
  EXPECT_EQ(f.body, "from the other one");
}

TEST(HttpRequest, RefusesRedirectsToSchemesOtherThanHttp) {
  support::LocalServer srv;
  srv.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("ftp://127.0.0.1/file", 302);
  });
  srv.start();

  Fetched f = fetch({.url = srv.url("/"), .env = hermetic()});
  EXPECT_EQ(errorText(f), "Get \"ftp://127.0.0.1/file\": unsupported protocol scheme \"ftp\"");
}

TEST(HttpRequest, FailsWhenTheBodyEndsBeforeItsDeclaredLength) {
  support::LocalServer srv;
  srv.server().Get("/short", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("0123456789", 10);
      return false;  // hang up after ten of the hundred bytes
    });
  });
  srv.start();

  Fetched f = fetch({.url = srv.url("/short"), .env = hermetic()});
  EXPECT_THAT(errorText(f), testing::StartsWith("Get \"" + srv.url("/short") + "\": "));
  ASSERT_EQ(f.responses.size(), 1u) << "the status was seen before the body failed";
  EXPECT_EQ(f.responses[0].status, 200);
  EXPECT_EQ(f.responses[0].contentLength, 100);
}

TEST(HttpRequest, ReturnsTheCallersOwnErrorWhenACallbackFails) {
  support::LocalServer srv;
  srv.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(200000, 'x'), "text/plain");
  });
  srv.start();

  int pieces = 0;
  std::expected<HttpResponse, platform::Error> r = platform::httpRequest({
      .url = srv.url("/"),
      .onBody =
          [&](std::string_view) {
            ++pieces;
            return platform::Error::fail("write /x: no space left on device");
          },
      .env = support::fixedEnv(hermeticVars()),
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "write /x: no space left on device");
  EXPECT_EQ(pieces, 1);

  r = platform::httpRequest({
      .url = srv.url("/"),
      .onResponse = [](const HttpResponse&) { return platform::Error::fail("HTTP 200"); },
      .onBody =
          [&](std::string_view) {
            ++pieces;
            return platform::Error();
          },
      .env = support::fixedEnv(hermeticVars()),
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "HTTP 200");
  EXPECT_EQ(pieces, 1) << "no body after a refused response";
}

TEST(HttpRequest, GivesUpWhenTheWholeExchangeOutlastsItsTimeLimit) {
  support::Gate gate;
  support::LocalServer srv;
  srv.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("late", "text/plain");
  });
  srv.start();
  platform::Defer release([&] { gate.release(); });

  Fetched f = fetch(
      {.method = HttpMethod::Head, .url = srv.url("/slow"), .timeout = 300ms, .env = hermetic()});
  EXPECT_THAT(errorText(f), testing::StartsWith("Head \"" + srv.url("/slow") + "\": "));
  EXPECT_THAT(errorText(f), HasSubstr("timed out"));
}

TEST(HttpRequest, EndsAStalledExchangeWithTheStallError) {
  support::Gate gate;
  support::LocalServer srv;
  srv.server().Get("/before-headers", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("late", "text/plain");
  });
  srv.server().Get("/mid-body", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "text/plain", [&](size_t, size_t, httplib::DataSink& sink) {
      sink.write("abc", 3);
      gate.wait();
      return false;
    });
  });
  srv.start();
  platform::Defer release([&] { gate.release(); });

  struct Case {
    const char* path;
    std::chrono::milliseconds limit;
    size_t wantResponses;
  } cases[] = {
      {"/before-headers", 200ms, 0},
      {"/mid-body", 1000ms, 1},  // room for the headers on a loaded machine
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Fetched f = fetch({.url = srv.url(c.path),
                       .stallLimit = c.limit,
                       .stallError = platform::Error::fail("stalled"),
                       .env = hermetic()});
    EXPECT_EQ(errorText(f), "stalled");
    EXPECT_EQ(f.responses.size(), c.wantResponses);
  }
}

TEST(HttpRequest, NeverCutsASlowButMovingBody) {
  // The body runs on for longer than the stall limit by the server's own
  // clock, a byte every 20 ms: only a gap of the limit's length could cut it.
  const std::chrono::milliseconds limit = 1500ms;
  std::atomic<int> sent{0};
  support::LocalServer srv;
  srv.server().Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain",
                                     [&, began = std::chrono::steady_clock::time_point()](
                                         size_t, httplib::DataSink& sink) mutable {
                                       const auto now = std::chrono::steady_clock::now();
                                       if (sent == 0) {
                                         began = now;
                                       } else if (now - began >= limit + 500ms) {
                                         sink.done();
                                         return true;
                                       } else {
                                         std::this_thread::sleep_for(20ms);
                                       }
                                       sink.write("x", 1);
                                       ++sent;
                                       return true;
                                     });
  });
  srv.start();

  Fetched f = fetch({.url = srv.url("/trickle"),
                     .stallLimit = limit,
                     .stallError = platform::Error::fail("stalled"),
                     .env = hermetic()});
  ASSERT_TRUE(f.result) << errorText(f);
  EXPECT_EQ(f.body, std::string(static_cast<size_t>(sent.load()), 'x'));
}

TEST(HttpTls, TrustsTheRootsNamedBySslCertFileOrSslCertDir) {
  support::TempDir tmp;
  support::TestCerts certs;
  support::writeFile(tmp / "ca.pem", "some text first\n" + certs.caPem());
  support::writeFile(tmp / "certs/0001.pem", certs.caPem());
  support::writeFile(tmp / "certs/garbage.bin", std::string("\0\x01\x02 not pem", 11));
  support::writeFile(tmp / "certs/damaged.pem",
                     "-----BEGIN CERTIFICATE-----\nnotbase64!!\n-----END CERTIFICATE-----\n");
  support::writeFile(tmp / "empty.pem", "");
  support::writeFile(tmp / "nocerts/readme", "nothing here");

  support::LocalServer srv(&certs);
  srv.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secret", "text/plain");
  });
  srv.start();

  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    bool ok;
  } cases[] = {
      {"the system's roots do not know the test authority", {}, false},
      {"SSL_CERT_FILE names the authority", {{"SSL_CERT_FILE", tmp / "ca.pem"}}, true},
      {"SSL_CERT_DIR holds the authority",
       {{"SSL_CERT_FILE", tmp / "empty.pem"},
        {"SSL_CERT_DIR", tmp / "nocerts" + ":" + tmp / "certs"}},
       true},
      {"neither holds it",
       {{"SSL_CERT_FILE", tmp / "empty.pem"}, {"SSL_CERT_DIR", tmp / "nocerts"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fetched f = fetch({.url = srv.url("/"), .env = support::fixedEnv(hermeticVars(c.vars))});
    EXPECT_EQ(static_cast<bool>(f.result), c.ok) << errorText(f);
    if (c.ok) {
      EXPECT_EQ(f.body, "secret");
    } else {
      EXPECT_THAT(errorText(f), testing::StartsWith("Get \"" + srv.url("/") + "\": "));
    }
  }
}

// A loopback TLS server that a CONNECT proxy leads to, whatever host is
// asked for, and the environment that sends a request through the proxy
// and trusts the server. Handlers go on server() before start().
class TunnelledServer {
 public:
  TunnelledServer() { support::writeFile(tmp_ / "ca.pem", certs_.caPem()); }

  httplib::Server& server() { return srv_.server(); }
  void start() {
    srv_.start();
    proxy_.emplace(srv_.port());
  }
  int port() const { return srv_.port(); }
  const support::TestCerts& certs() const { return certs_; }
  std::vector<std::string> proxyTargets() const { return proxy_->targets(); }
  platform::EnvLookup env() const {
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy_->port());
    return support::fixedEnv(
        hermeticVars({{"HTTPS_PROXY", proxyUrl}, {"SSL_CERT_FILE", tmp_ / "ca.pem"}}));
  }

 private:
  support::TempDir tmp_;
  support::TestCerts certs_;
  support::LocalServer srv_{&certs_};
  std::optional<support::ConnectProxy> proxy_;
};

TEST(HttpProxyTunnel, ReachesAMadeUpHostThroughTheProxyOfTheEnvironment) {
  TunnelledServer srv;
  srv.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("tunnelled", "text/plain");
  });
  srv.start();

  const std::string host = std::string(support::kMadeUpHost) + ":" + std::to_string(srv.port());
  Fetched f = fetch({.url = "https://" + host + "/", .env = srv.env()});
  ASSERT_TRUE(f.result) << errorText(f);
  EXPECT_EQ(f.body, "tunnelled");
  EXPECT_EQ(srv.proxyTargets(), std::vector<std::string>{host});

  // The tunnel does not weaken the check of the server's name.
  Fetched wrongName = fetch(
      {.url = "https://other-name.test:" + std::to_string(srv.port()) + "/", .env = srv.env()});
  EXPECT_FALSE(wrongName.result);
}

TEST(HttpProxyTunnel, DecidesTheProxyAgainForEachRedirect) {
  TunnelledServer target;
  target.server().Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("via proxy", "text/plain");
  });
  target.start();
  const std::string madeUp = "https://" + std::string(support::kMadeUpHost) + ":" +
                             std::to_string(target.port()) + "/file";
  // A loopback server (never proxied) sends the client on to the made-up host.
  support::LocalServer first(&target.certs());
  first.server().Get(
      "/", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(madeUp, 302); });
  first.start();

  Fetched f = fetch({.url = first.url("/"), .env = target.env()});
  ASSERT_TRUE(f.result) << errorText(f);
  EXPECT_EQ(f.body, "via proxy");
  // Only the second hop went through the proxy.
  EXPECT_EQ(target.proxyTargets(), std::vector<std::string>{std::string(support::kMadeUpHost) +
                                                            ":" + std::to_string(target.port())});
}

TEST(HttpTls, SkipsRootFilesThatAreNotRegularFilesAndKeepsTheOthers) {
  support::TempDir tmp;
  support::TestCerts certs;
  support::writeFile(tmp / "certs/ca.pem", certs.caPem());
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((tmp / "certs/fifo.pem").c_str(), 0600), 0);
  support::writeFile(tmp / "big.pem", "");
  ASSERT_EQ(::truncate((tmp / "big.pem").c_str(), platform::kMaxRootFileSize + 1), 0);

  support::LocalServer srv(&certs);
  srv.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secret", "text/plain");
  });
  srv.start();

  for (std::string file :
       {std::string("/dev/zero"), std::string("/dev/urandom"), tmp / "fifo", tmp / "big.pem"}) {
    SCOPED_TRACE(file);
    // A limit as the probes have; reading the roots happens inside it.
    Fetched f = fetch({.method = HttpMethod::Head,
                       .url = srv.url("/"),
                       .timeout = 60s,
                       .env = support::fixedEnv(hermeticVars(
                           {{"SSL_CERT_FILE", file}, {"SSL_CERT_DIR", tmp / "certs"}}))});
    ASSERT_TRUE(f.result) << errorText(f);
    EXPECT_EQ(f.result->status, 200);
  }
}

TEST(HttpTls, ReadsTheRootsOnlyForAHandshakeAndThenOnceForEveryExchange) {
  support::TempDir tmp;
  support::TestCerts certs;
  support::writeFile(tmp / "ca.pem", certs.caPem());
  support::LocalServer plain;
  plain.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("plain", "text/plain");
  });
  plain.start();
  support::LocalServer tls(&certs);
  tls.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secret", "text/plain");
  });
  tls.start();
  // A pair of values of this test alone, so no earlier exchange built it.
  platform::EnvLookup env = support::fixedEnv(
      hermeticVars({{"SSL_CERT_FILE", tmp / "ca.pem"}, {"SSL_CERT_DIR", tmp / "no-dir"}}));
  // Each time the roots are read, the file is opened.
  filewatch::FileOpens builds(tmp / "ca.pem");
  ASSERT_TRUE(builds.watching());

  Fetched f = fetch({.url = plain.url("/"), .env = env});
  ASSERT_TRUE(f.result) << errorText(f);
  EXPECT_EQ(builds.total(), 0) << "no handshake, no roots";

  for (int i = 0; i < 3; ++i) {
    Fetched s = fetch({.url = tls.url("/"), .env = env});
    ASSERT_TRUE(s.result) << errorText(s);
    EXPECT_EQ(s.body, "secret");
  }
  EXPECT_EQ(builds.total(), 1);
}

TEST(HttpRequest, ShowsControlCharactersFromTheServerEscapedInErrors) {
  support::LocalServer srv;
  const std::string closed = support::closedUrl();
  struct Case {
    const char* name;
    std::string location;
  } cases[] = {
      {"unsupported scheme", "ftp\x1b]0;title\x07://x/"},
      {"unreachable target", closed + "/\x1b[2J\x9b\xff"},
      {"C1 control in UTF-8", closed + "/\u009b31m"},
  };
  srv.server().Get(R"(/(\d))", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", cases[std::stoi(req.matches[1])].location);
  });
  srv.start();

  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    Fetched f = fetch({.url = srv.url("/" + std::to_string(i)), .env = hermetic()});
    std::string text = errorText(f);
    ASSERT_FALSE(text.empty());
    for (char ch : text) {
      const auto b = static_cast<unsigned char>(ch);
      EXPECT_TRUE(b >= 0x20 && b != 0x7f) << "raw byte " << int(b) << " in " << text;
    }
    EXPECT_EQ(text, platform::visibleText(text)) << "every byte is printable as it is";
    EXPECT_THAT(text, testing::AnyOf(HasSubstr("\\x1b"), HasSubstr("\\xc2\\x9b")));
  }
}

TEST(HttpRequest, AsksForTheRestOfABodyAndReadsTheAnswersContentRange) {
  support::LocalServer srv;
  std::mutex mu;
  std::vector<std::string> ranges;
  srv.server().Get("/file", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    ranges.push_back(req.get_header_value("Range"));
    // The server library answers a Range itself: 206 and the part.
    res.set_content("0123456789", "application/octet-stream");
  });
  srv.server().Get("/moved", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    ranges.push_back(req.get_header_value("Range"));
    res.set_redirect("/file", 302);
  });
  srv.start();

  struct Case {
    const char* name;
    std::string path;
    std::optional<int64_t> from;
    long status;
    std::string body;
    std::optional<platform::ContentRange> range;
    std::vector<std::string> sent;
  } cases[] = {
      {"no range asked for", "/file", std::nullopt, 200, "0123456789", std::nullopt, {""}},
      {"the rest from byte 4",
       "/file",
       4,
       206,
       "456789",
       platform::ContentRange{4, 9, 10},
       {"bytes=4-"}},
      {"the range goes along a redirect",
       "/moved",
       7,
       206,
       "789",
       platform::ContentRange{7, 9, 10},
       {"bytes=7-", "bytes=7-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(mu);
      ranges.clear();
    }
    Fetched f = fetch({.url = srv.url(c.path), .rangeFrom = c.from, .env = hermetic()});
    ASSERT_TRUE(f.result) << errorText(f);
    ASSERT_EQ(f.responses.size(), 1u);
    EXPECT_EQ(f.responses[0].status, c.status);
    EXPECT_EQ(f.responses[0].contentRange, c.range);
    EXPECT_EQ(f.responses[0].contentLength, static_cast<int64_t>(c.body.size()));
    EXPECT_EQ(f.body, c.body);
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(ranges, c.sent);
  }
}

TEST(HttpRequest, TellsFailuresThatMayPassFromLastingOnes) {
  using platform::HttpFailure;
  support::TempDir tmp;
  support::TestCerts certs, strangers;
  support::writeFile(tmp / "strangers.pem", strangers.caPem());
  support::Gate gate;
  support::LocalServer plain;
  plain.server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("0123456789", 10);
      return false;
    });
  });
  plain.server().Get("/held", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("late", "text/plain");
  });
  plain.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  plain.start();
  support::LocalServer tls(&certs);
  tls.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  tls.start();
  platform::Defer release([&] { gate.release(); });
  const std::string plainHttps = "https://127.0.0.1:" + std::to_string(plain.port()) + "/ok";

  struct Case {
    const char* name;
    HttpRequest req;
    HttpFailure kind;
  } cases[] = {
      {"a refused connection",
       {.url = support::closedUrl() + "/", .env = hermetic()},
       HttpFailure::Transient},
      {"a body cut short", {.url = plain.url("/cut"), .env = hermetic()}, HttpFailure::Transient},
      {"a time limit",
       {.url = plain.url("/held"), .timeout = 200ms, .env = hermetic()},
       HttpFailure::Transient},
      {"a handshake with a server that speaks no TLS",
       {.url = plainHttps, .env = hermetic()},
       HttpFailure::Transient},
      {"a certificate that does not verify",
       {.url = tls.url("/"),
        .env = support::fixedEnv(hermeticVars({{"SSL_CERT_FILE", tmp / "strangers.pem"}}))},
       HttpFailure::Certificate},
      {"an unsupported scheme",
       {.url = "ftp://127.0.0.1/file", .env = hermetic()},
       HttpFailure::Lasting},
      {"the caller's own refusal",
       {.url = plain.url("/ok"),
        .onResponse = [](const HttpResponse&) { return platform::Error::fail("no thanks"); },
        .env = hermetic()},
       HttpFailure::Caller},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::expected<HttpResponse, platform::HttpError> r = platform::httpRequest(c.req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().message();
  }
}

TEST(HttpProxyTunnel, GivesTheProxyTheCredentialsOfItsUrlAndTellsA407Apart) {
  using platform::HttpFailure;
  support::TempDir tmp;
  support::TestCerts certs;
  support::writeFile(tmp / "ca.pem", certs.caPem());
  support::LocalServer srv(&certs);
  srv.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("tunnelled", "text/plain");
  });
  srv.start();
  const std::string password = "p@ss:w/rd";
  support::ConnectProxy plain(srv.port(), {.credentials = "tavrin:" + password});
  support::ConnectProxy tls(srv.port(), {.credentials = "tavrin:" + password, .tls = &certs});
  const auto at = [](const support::ConnectProxy& p) {
    return "127.0.0.1:" + std::to_string(p.port());
  };
  const std::string encoded = "tavrin:p%40ss%3Aw%2Frd@";

  struct Case {
    const char* name;
    std::string proxy;
    std::optional<HttpFailure> failure;  // nullopt = the body arrives
  } cases[] = {
      {"credentials in the URL of an http proxy", "http://" + encoded + at(plain), std::nullopt},
      {"credentials in the URL of an https proxy", "https://" + encoded + at(tls), std::nullopt},
      {"no credentials", "http://" + at(plain), HttpFailure::ProxyAuth},
      {"no credentials for an https proxy", "https://" + at(tls), HttpFailure::ProxyAuth},
      {"a wrong password", "http://tavrin:wrong-one@" + at(plain), HttpFailure::ProxyAuth},
      // libcurl does not read it, and nothing reaches the proxy.
      {"the password unencoded", "http://tavrin:" + password + "@" + at(plain),
       HttpFailure::Transient},
  };
  const std::string url =
      "https://" + std::string(support::kMadeUpHost) + ":" + std::to_string(srv.port()) + "/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::EnvLookup env = support::fixedEnv(
        hermeticVars({{"HTTPS_PROXY", c.proxy}, {"SSL_CERT_FILE", tmp / "ca.pem"}}));
    if (!c.failure) {
      Fetched f = fetch({.url = url, .env = env});
      ASSERT_TRUE(f.result) << errorText(f);
      EXPECT_EQ(f.body, "tunnelled");
      continue;
    }
    std::expected<HttpResponse, platform::HttpError> r =
        platform::httpRequest({.url = url, .env = env});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), *c.failure) << r.error().message();
    EXPECT_THAT(r.error().message(), testing::StartsWith("Get \"" + url + "\": "));
    EXPECT_THAT(r.error().message(), testing::Not(HasSubstr("wrong-one")));
    EXPECT_THAT(r.error().message(), testing::Not(HasSubstr("w/rd")));
  }
  EXPECT_EQ(plain.targets().size(), 3u) << "one CONNECT each";
  EXPECT_EQ(tls.targets().size(), 2u);
}

TEST(HttpRequest, NeverShowsTheProxysPasswordInAnError) {
  // libcurl quotes a proxy URL it cannot use whole.
  for (const std::string& proxy : std::vector<std::string>{
           "ftp://tavrin:s3cret@127.0.0.1:1", "http://tavrin:s3cret@[::1",
           "http://tavrin:s3cret@127.0.0.1:99999",
           "http://tavrin:s3cret@127.0.0.1:" + std::to_string(support::closedPort())}) {
    SCOPED_TRACE(proxy);
    Fetched f = fetch({.url = "https://" + std::string(support::kMadeUpHost) + "/",
                       .env = support::fixedEnv(hermeticVars({{"HTTPS_PROXY", proxy}}))});
    ASSERT_FALSE(f.result);
    EXPECT_THAT(errorText(f), testing::Not(HasSubstr("s3cret")));
    EXPECT_THAT(errorText(f), testing::Not(HasSubstr("tavrin")));
  }
}

TEST(HttpRequest, GivesUpOnAnAnswerThatDoesNotBeginInTime) {
  support::TempDir tmp;
  support::TestCerts certs;
  support::writeFile(tmp / "ca.pem", certs.caPem());
  support::SilentServer silent;
  support::Gate gate;
  // The limit of the peers that never answer, and the far longer one of the
  // exchange that is answered, whose handshakes and status line must not
  // depend on the machine being quick.
  const std::chrono::milliseconds shortLimit = 300ms, roomyLimit = 2s;
  support::LocalServer tls(&certs);
  tls.server().Get("/held", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("late", "text/plain");
  });
  tls.server().Get("/slow-body", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain",
                                     [&, n = 0](size_t, httplib::DataSink& sink) mutable {
                                       // After its first byte, which left after the request
                                       // came, the body pauses past the answer limit and the
                                       // second or so between the limit's checks.
                                       if (n++ == 1)
                                         std::this_thread::sleep_for(roomyLimit + 1200ms);
                                       if (n == 3) {
                                         sink.done();
                                       } else {
                                         sink.write("x", 1);
                                       }
                                       return true;
                                     });
  });
  tls.start();
  platform::Defer release([&] { gate.release(); });
  const std::string madeUp = "https://" + std::string(support::kMadeUpHost) + "/";

  struct Case {
    const char* name;
    std::string url;
    std::string proxy;  // HTTPS_PROXY
    std::chrono::milliseconds limit;
    bool answered;
  } cases[] = {
      {"a server that takes the connection and never answers the request", silent.url("http", "/f"),
       "", shortLimit, false},
      {"a TLS server that never answers the handshake", silent.url("https", "/f"), "", shortLimit,
       false},
      {"a proxy that never answers the tunnel request", madeUp, silent.url("http"), shortLimit,
       false},
      {"a server that answers the handshake but not the request", tls.url("/held"), "", shortLimit,
       false},
      {"a body that pauses once it has begun", tls.url("/slow-body"), "", roomyLimit, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> vars{{"SSL_CERT_FILE", tmp / "ca.pem"}};
    if (!c.proxy.empty()) vars["HTTPS_PROXY"] = c.proxy;
    const auto began = std::chrono::steady_clock::now();
    Fetched f = fetch({.url = c.url,
                       .stallLimit = 60s,
                       .stallError = platform::Error::fail("stalled"),
                       .answerLimit = c.limit,
                       .answerError = platform::Error::fail("unanswered"),
                       .env = support::fixedEnv(hermeticVars(vars))});
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
    if (c.answered) {
      ASSERT_TRUE(f.result) << errorText(f);
      EXPECT_EQ(f.body, "xx");
      continue;
    }
    EXPECT_EQ(errorText(f), "unanswered");
    EXPECT_TRUE(f.responses.empty());
  }
}

TEST(HttpRequest, AsksForAClosedRangeAndTellsWhereTheAnswerCameFromAndWhetherRangesAreServed) {
  support::LocalServer srv;
  std::mutex mu;
  std::vector<std::string> ranges;
  auto file = [&](bool says) {
    return [&, says](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu);
      ranges.push_back(req.get_header_value("Range"));
      if (says) res.set_header("Accept-Ranges", "bytes");
      res.set_content("0123456789", "application/octet-stream");
    };
  };
  srv.server().Get("/says", file(true));
  srv.server().Get("/silent", file(false));
  srv.server().Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/says", 302);
  });
  srv.start();

  struct Case {
    const char* name;
    std::string path;
    std::optional<int64_t> from, last;
    std::string body, sent, url;
    bool acceptsRanges;
  } cases[] = {
      {"bytes 3 to 5", "/says", 3, 5, "345", "bytes=3-5", "/says", true},
      {"after a redirect, the address it led to", "/moved", 8, 9, "89", "bytes=8-9", "/says", true},
      {"a server that does not say so", "/silent", 0, 0, "0", "bytes=0-0", "/silent", false},
      {"no range", "/says", std::nullopt, std::nullopt, "0123456789", "", "/says", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(mu);
      ranges.clear();
    }
    Fetched f = fetch(
        {.url = srv.url(c.path), .rangeFrom = c.from, .rangeLast = c.last, .env = hermetic()});
    ASSERT_TRUE(f.result) << errorText(f);
    ASSERT_EQ(f.responses.size(), 1u);
    EXPECT_EQ(f.body, c.body);
    EXPECT_EQ(f.responses[0].url, srv.url(c.url));
    EXPECT_EQ(f.responses[0].acceptsRanges, c.acceptsRanges);
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(ranges, std::vector<std::string>{c.sent});
  }
}

TEST(HttpRequest, SendsIfRangeWithItsRangeOnEveryRequestAndReadsTheVersionOfTheAnswer) {
  support::LocalServer srv;
  std::mutex mu;
  std::vector<std::string> sent;
  srv.server().Get("/moved", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    sent.push_back(req.path + " " + req.get_header_value("If-Range"));
    res.set_redirect("/file", 302);
  });
  srv.server().Get("/file", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> lock(mu);
      sent.push_back(req.path + " " + req.get_header_value("If-Range"));
    }
    res.set_header("ETag", "\"v1\"");
    res.set_header("Last-Modified", "Sun, 02 May 2027 10:00:00 GMT");
    res.set_content("0123456789", "application/octet-stream");
  });
  srv.start();

  struct Case {
    const char* name;
    std::optional<int64_t> from;
    std::string ifRange;
    std::vector<std::string> sent;
  } cases[] = {
      {"with a range", 2, "\"v1\"", {"/moved \"v1\"", "/file \"v1\""}},
      {"without a range there is nothing to make conditional",
       std::nullopt,
       "\"v1\"",
       {"/moved ", "/file "}},
      {"none asked for", 2, "", {"/moved ", "/file "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(mu);
      sent.clear();
    }
    Fetched f = fetch(
        {.url = srv.url("/moved"), .rangeFrom = c.from, .ifRange = c.ifRange, .env = hermetic()});
    ASSERT_TRUE(f.result) << errorText(f);
    ASSERT_EQ(f.responses.size(), 1u);
    EXPECT_EQ(f.responses[0].etag, "\"v1\"");
    EXPECT_EQ(f.responses[0].lastModified, "Sun, 02 May 2027 10:00:00 GMT");
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(sent, c.sent);
  }
}
