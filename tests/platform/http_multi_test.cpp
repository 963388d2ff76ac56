#include "platform/http_multi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/servers.h"

using platform::HttpMulti;
using platform::HttpRequest;
using namespace std::chrono_literals;

namespace {

// What one exchange of a HttpMulti brought.
struct Got {
  std::string name;
  std::string body;
  std::string error;  // "" on success
};

HttpRequest hermetic(std::string url) {
  std::string closed = support::closedUrl();
  return {.url = std::move(url),
          .env = support::fixedEnv({{"HTTPS_PROXY", closed}, {"HTTP_PROXY", closed}})};
}

}  // namespace

TEST(HttpMulti, DrivesEveryExchangeAtOnceFromOneLoop) {
  // "/held" sends half of its body, then waits until "/quick" has been
  // asked for: one exchange after the other would wait out the 10 seconds.
  std::mutex mu;
  std::condition_variable cv;
  bool quickServed = false, waitedOut = false, finished = false;
  support::LocalServer srv;
  srv.server().Get("/held", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(8, "text/plain", [&](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset == 4) {
        std::unique_lock<std::mutex> lock(mu);
        if (!cv.wait_for(lock, 10s, [&] { return quickServed; })) waitedOut = true;
      }
      sink.write(offset == 0 ? "held" : "body", 4);
      return true;
    });
  });
  srv.server().Get("/quick", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("quick", "text/plain");
    std::lock_guard<std::mutex> lock(mu);
    quickServed = true;
    cv.notify_all();
  });
  srv.server().Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/quick", 302);
  });
  srv.server().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, 10s, [&] { return finished; });
    res.set_content("late", "text/plain");
  });
  srv.start();

  HttpMulti multi;
  std::vector<Got> done;
  auto start = [&](const std::string& name, HttpRequest req) {
    auto got = std::make_shared<Got>(Got{name, "", ""});
    req.onBody = [got](std::string_view chunk) {
      got->body.append(chunk);
      return platform::Error();
    };
    return multi.start(std::move(req), [&, got](HttpMulti::Id, HttpMulti::Result r) {
      if (!r) got->error = r.error().message();
      done.push_back(*got);
    });
  };
  HttpRequest stalls = hermetic(srv.url("/silent"));
  stalls.stallLimit = 300ms;
  stalls.stallError = platform::Error::fail("stalled");
  start("held", hermetic(srv.url("/held")));
  start("stalls", stalls);
  HttpMulti::Id stopped = start("stopped", hermetic(srv.url("/held")));
  start("bad address", hermetic("ftp://127.0.0.1/x"));
  multi.stop(stopped);
  // Started later, from the loop: the first one is already waiting for it.
  bool more = false;
  for (int i = 0; multi.size() > 0 && i < 400; ++i) {
    multi.run(50ms);
    if (!more) {
      start("moved", hermetic(srv.url("/moved")));
      more = true;
    }
  }
  ASSERT_EQ(multi.size(), 0u);
  {
    std::lock_guard<std::mutex> lock(mu);
    finished = true;
    EXPECT_FALSE(waitedOut) << "the exchanges ran one after the other";
  }
  cv.notify_all();
  // The quick ones first, in the order they ended.
  std::stable_sort(done.begin(), done.end(),
                   [](const Got& a, const Got& b) { return a.name < b.name; });

  ASSERT_EQ(done.size(), 4u) << "the stopped one never ends";
  EXPECT_EQ(done[0].name, "bad address");
  EXPECT_EQ(done[0].error, "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"");
  EXPECT_EQ(done[1].name, "held");
  EXPECT_EQ(done[1].body, "heldbody");
  EXPECT_EQ(done[1].error, "");
  EXPECT_EQ(done[2].name, "moved") << "a redirect is followed";
  EXPECT_EQ(done[2].body, "quick");
  EXPECT_EQ(done[2].error, "");
  EXPECT_EQ(done[3].name, "stalls");
  EXPECT_EQ(done[3].error, "stalled");
}
