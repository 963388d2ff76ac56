#include "download/parts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "download/sources.h"
#include "platform/numbers.h"
#include "platform/sha256.h"
#include "support/downloads.h"
#include "support/harness.h"
#include "support/range_server.h"
#include "support/scoped_env.h"
#include "support/servers.h"
#include "ui/colors.h"

using support::Request;
using support::Step;
using namespace std::chrono_literals;

namespace {

using support::fetch;
using support::Outcome;
using support::pattern;
using support::sha256Of;
using support::warnings;

constexpr int64_t KiB = 1024, MiB = 1024 * KiB;

// A hermetic download with a rule that splits into all `connections` as
// soon as the first body byte is in, whatever the rate: the servers' holds
// decide the rest.
support::DownloadSetup splitting(int connections, const std::string& caFile = "") {
  support::DownloadSetup opts = support::hermetic(caFile);
  opts.split = {.look = 0ms,
                .worth = 0ms,
                .maxConnections = connections,
                .bytesPerConnection = MiB,
                .minSteal = 512 * KiB};
  return opts;
}

// Every progress print is one the single connection could print: its form,
// a percentage that only grows and never passes 100, ending at 100 % and
// the closing line.
void expectProgressOfAWhole(const std::string& out, int64_t size) {
  const std::string mb = platform::formatFixed1(static_cast<double>(size) / 1048576.0);
  int last = -1;
  for (size_t at = out.find('\r'); at != std::string::npos; at = out.find('\r', at + 1)) {
    const size_t end = out.find_first_of("\r\n", at + 1);
    const std::string p = out.substr(at + 1, end - at - 1);
    int percent = -1, used = -1;
    double done = -1;
    const std::string format = "  [INFO] 下载进度: %d%% (%lf/" + mb + " MB)%n";
    ASSERT_EQ(std::sscanf(p.c_str(), format.c_str(), &percent, &done, &used), 2) << p;
    ASSERT_EQ(used, static_cast<int>(p.size())) << p;
    EXPECT_GE(percent, last) << "the progress went back: " << p;
    EXPECT_LE(percent, 100) << p;
    last = percent;
  }
  EXPECT_EQ(last, 100);
  EXPECT_TRUE(
      out.ends_with("(" + mb + "/" + mb + " MB)\n" + ui::Info("下载完成 (" + mb + " MB)") + "\n"))
      << out;
}

// Bytes a and b of a "bytes=a-b" header; {-1, -1} for anything else.
std::pair<int64_t, int64_t> closedRange(const std::string& h) {
  long long a = -1, b = -1;
  int used = -1;
  if (std::sscanf(h.c_str(), "bytes=%lld-%lld%n", &a, &b, &used) != 2 ||
      used != static_cast<int>(h.size()))
    return {-1, -1};
  return {a, b};
}

// A connection that stops where its part ends (the first one, one whose
// part another took half of) leaves unread what the server had already
// sent it: the only excess over the file, bounded per request by the
// server's small send buffer and the client's receive buffer, which grows
// when the machine is loaded and the client falls behind.
void expectFetchedAboutOnce(const support::RangeServer& srv, int64_t size) {
  const int64_t requests = static_cast<int64_t>(srv.seen().size());
  EXPECT_LE(srv.bytesSent(), size + requests * MiB)
      << "bytes were fetched twice over " << requests << " requests";
}

}  // namespace

TEST(Parts, ShareTheRestOutAndBringEveryByteOnce) {
  const std::string file = pattern(8 * MiB + 12345);
  const int64_t size = static_cast<int64_t>(file.size());
  support::TestCerts certs;
  support::TempDir tmp;
  support::writeFile(tmp / "ca.pem", certs.caPem());

  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    // The first connection waits, after 256 KiB, for the other three.
    support::RangeServer srv(
        file, support::RequestPlan([](const Request& r) {
          if (r.range.empty())
            return Step{
                .acceptRanges = true, .holdAfter = 256 * KiB, .holdUntilRequests = 4, .pace = 1ms};
          return Step{.acceptRanges = true, .pace = 1ms};
        }),
        tls ? &certs : nullptr);
    const std::string dest = tmp / (tls ? "https.bin" : "http.bin");
    Outcome o = fetch({srv.url("/node.tar.xz")}, dest, splitting(4, tmp / "ca.pem"));
    ASSERT_TRUE(o.digest) << o.error() << "\n" << o.out;
    EXPECT_EQ(*o.digest, sha256Of(file));
    EXPECT_EQ(support::readFile(dest), file);
    EXPECT_TRUE(warnings(o.out).empty()) << o.out;
    expectProgressOfAWhole(o.out, size);

    // The first request asks for all of it; the next three share the rest
    // out evenly, the last of them to the end of the file; any later one
    // asks for the second half of a range that was still open, or, on a
    // machine so loaded that a connection is done before another has
    // brought much, races it for the rest of its range. So each starts
    // where no other does, or asks for the rest of a range asked before,
    // and each runs to the end of the file or to where another started.
    std::vector<support::RangeServer::Seen> seen = srv.seen();
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0].range, "");
    std::vector<std::pair<int64_t, int64_t>> shared;
    for (size_t i = 1; i < 4; ++i) shared.push_back(closedRange(seen[i].range));
    std::sort(shared.begin(), shared.end());
    EXPECT_GT(shared[0].first, 0);
    EXPECT_LE(shared[0].first, size / 4 + 256 * KiB);
    EXPECT_EQ(shared[0].second + 1, shared[1].first);
    EXPECT_EQ(shared[1].second + 1, shared[2].first);
    EXPECT_EQ(shared[2].second, size - 1);
    std::vector<int64_t> starts{0};
    for (size_t i = 1; i < seen.size(); ++i) starts.push_back(closedRange(seen[i].range).first);
    for (size_t i = 1; i < seen.size(); ++i) {
      SCOPED_TRACE(seen[i].range);
      auto [from, to] = closedRange(seen[i].range);
      const bool race = std::any_of(seen.begin() + 1, seen.begin() + static_cast<long>(i),
                                    [&](const support::RangeServer::Seen& earlier) {
                                      auto [a, b] = closedRange(earlier.range);
                                      return b == to && a <= from;
                                    });
      EXPECT_TRUE(std::count(starts.begin(), starts.end(), from) == 1 || race);
      EXPECT_TRUE(to == size - 1 || std::count(starts.begin(), starts.end(), to + 1) >= 1);
    }
    expectFetchedAboutOnce(srv, size);
  }
}

TEST(Parts, APartThatIsDoneTakesHalfOfTheSlowestOne) {
  const std::string file = pattern(6 * MiB);
  const int64_t size = static_cast<int64_t>(file.size());
  // Two parts: the second, at the end of the file, sends 64 KiB and then
  // nothing until a third request comes: only the first connection, done
  // with its own part and taking half of that one, makes one.
  auto heldOne = std::make_shared<std::atomic<bool>>(false);
  support::RangeServer srv(
      file, support::RequestPlan([size, heldOne](const Request& r) {
        if (!r.range.empty() && closedRange(r.range).second == size - 1 && !heldOne->exchange(true))
          return Step{
              .acceptRanges = true, .holdAfter = 64 * KiB, .holdUntilRequests = 3, .pace = 1ms};
        return Step{.acceptRanges = true, .pace = 1ms};
      }));
  support::TempDir tmp;
  Outcome o = fetch({srv.url("/f")}, tmp / "f", splitting(2));
  ASSERT_TRUE(o.digest) << o.error() << "\n" << o.out;
  EXPECT_EQ(*o.digest, sha256Of(file));
  EXPECT_EQ(support::readFile(tmp / "f"), file);
  EXPECT_TRUE(warnings(o.out).empty()) << o.out;
  expectProgressOfAWhole(o.out, size);

  std::vector<support::RangeServer::Seen> seen = srv.seen();
  ASSERT_GE(seen.size(), 3u);
  int64_t slow = -1, stolen = -1;
  for (const support::RangeServer::Seen& s : seen) {
    auto [a, b] = closedRange(s.range);
    if (b != size - 1) continue;
    if (slow < 0) {
      slow = a;
    } else if (stolen < 0) {
      stolen = a;
    }
  }
  ASSERT_GE(slow, 0);
  // The second half of what the held part still had.
  EXPECT_GT(stolen, slow + 64 * KiB) << "nothing was taken from the slowest part";
  EXPECT_LE(stolen, slow + 64 * KiB + (size - slow - 64 * KiB) / 2 + 64 * KiB);
  expectFetchedAboutOnce(srv, size);
}

TEST(Parts, ACutPartsRangeGoesOnFromWhereItBrokeWithoutAWord) {
  const std::string file = pattern(6 * MiB + 777);
  const int64_t size = static_cast<int64_t>(file.size());
  support::TestCerts certs;
  support::TempDir tmp;
  support::writeFile(tmp / "ca.pem", certs.caPem());

  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    // The first part that does not reach the file's end breaks after 300 KiB.
    auto cut = std::make_shared<std::atomic<int64_t>>(-1);
    support::RangeServer srv(
        file, support::RequestPlan([size, cut](const Request& r) {
          if (r.range.empty())
            return Step{
                .acceptRanges = true, .holdAfter = 256 * KiB, .holdUntilRequests = 3, .pace = 1ms};
          auto [a, b] = closedRange(r.range);
          int64_t none = -1;
          if (b != size - 1 && cut->compare_exchange_strong(none, a + 300 * KiB))
            return Step{.cutAt = a + 300 * KiB, .acceptRanges = true};
          return Step{.acceptRanges = true, .pace = 1ms};
        }),
        tls ? &certs : nullptr);
    const std::string dest = tmp / (tls ? "https.bin" : "http.bin");
    Outcome o = fetch({srv.url("/f")}, dest, splitting(3, tmp / "ca.pem"));
    ASSERT_TRUE(o.digest) << o.error() << "\n" << o.out;
    EXPECT_EQ(*o.digest, sha256Of(file));
    EXPECT_EQ(support::readFile(dest), file);
    expectProgressOfAWhole(o.out, size);

    // An extra connection is optional: its failure is no failure of the
    // download.
    EXPECT_TRUE(warnings(o.out).empty()) << o.out;
    // Asked again from where it broke, by a connection that is done, to the
    // end of its part (or of what was left of it when another connection
    // took half); or, on a machine so loaded that another connection was
    // done while this part was still short of the cut, by that one racing
    // it for the rest of its range from a byte before the cut.
    const int64_t at = cut->load();
    bool resumed = false;
    for (const support::RangeServer::Seen& s : srv.seen()) {
      if (s.range.empty()) continue;
      auto [from, to] = closedRange(s.range);
      resumed = resumed || from == at || (from > at - 300 * KiB && from < at && to >= at);
    }
    EXPECT_TRUE(resumed) << "no request brings byte " << at << " again";
    expectFetchedAboutOnce(srv, size);
  }
}

TEST(Parts, StayOnOneConnectionWhereTheServerDoesNotServeRanges) {
  const std::string file = pattern(4 * MiB + 5);
  struct Case {
    const char* name;
    Step first, later;
    int requests;  // -1: any number
  } cases[] = {
      // The HTTP library answers ranges but never says so.
      {"no Accept-Ranges", {.pace = 1ms}, {}, 1},
      // Parts that get the whole file take their own range out of it.
      {"says it does, then sends the whole file to each part",
       {.acceptRanges = true, .holdAfter = 256 * KiB, .holdUntilRequests = 2, .pace = 1ms},
       {.ignoreRange = true, .acceptRanges = true},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::RangeServer srv(file, support::steps({c.first, c.later}));
    support::TempDir tmp;
    Outcome o = fetch({srv.url("/f")}, tmp / "f", splitting(3));
    ASSERT_TRUE(o.digest) << o.error() << "\n" << o.out;
    EXPECT_EQ(*o.digest, sha256Of(file));
    EXPECT_EQ(support::readFile(tmp / "f"), file);
    EXPECT_TRUE(warnings(o.out).empty()) << o.out;
    expectProgressOfAWhole(o.out, static_cast<int64_t>(file.size()));
    if (c.requests >= 0) {
      EXPECT_EQ(srv.requests(), c.requests);
    }
  }
}

TEST(Parts, AskTheAddressTheFirstAnswerCameFrom) {
  const std::string file = pattern(4 * MiB);
  support::RangeServer srv(
      file, support::RequestPlan([](const Request& r) {
        if (r.path == "/old") return Step{.status = 302, .location = "/new"};
        if (r.range.empty())
          return Step{
              .acceptRanges = true, .holdAfter = 256 * KiB, .holdUntilRequests = 4, .pace = 1ms};
        return Step{.acceptRanges = true, .pace = 1ms};
      }));
  support::TempDir tmp;
  Outcome o = fetch({srv.url("/old")}, tmp / "f", splitting(3));
  ASSERT_TRUE(o.digest) << o.error() << "\n" << o.out;
  EXPECT_EQ(support::readFile(tmp / "f"), file);
  std::vector<support::RangeServer::Seen> seen = srv.seen();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0].path, "/old");
  for (size_t i = 1; i < seen.size(); ++i) {
    SCOPED_TRACE(seen[i].range);
    EXPECT_EQ(seen[i].path, "/new");
  }
}

TEST(Parts, AnAttemptWhoseEveryConnectionFailedIsRetriedAndSentElsewhereByTheFirstOnesFailure) {
  const std::string file = pattern(4 * MiB + 3);
  // The parts are refused; the first connection breaks after 1 MiB, once
  // they all have been; asked again for the rest, the source has lost it.
  support::RangeServer first(file, support::RequestPlan([](const Request& r) {
                               if (r.n == 0)
                                 return Step{.cutAt = MiB,
                                             .acceptRanges = true,
                                             .holdAfter = 256 * KiB,
                                             .holdUntilRequests = 3,
                                             .pace = 1ms};
                               return Step{.status = closedRange(r.range).first >= 0 ? 503 : 404};
                             }));
  support::RangeServer second(file, support::steps({{}}));
  support::TempDir tmp;
  Outcome o = fetch({first.url("/a"), second.url("/b")}, tmp / "f", splitting(3));
  ASSERT_TRUE(o.digest) << o.error() << "\n" << o.out;
  EXPECT_EQ(*o.digest, sha256Of(file));
  EXPECT_EQ(support::readFile(tmp / "f"), file);

  std::vector<std::string> w = warnings(o.out);
  ASSERT_EQ(w.size(), 2u) << o.out;
  EXPECT_TRUE(w[0].starts_with("下载中断，正在重试 (1/3): Get \"" + first.url("/a") + "\": "))
      << w[0];
  EXPECT_EQ(w[1], "下载失败，改用备用下载源: " + second.url("/b"));
  std::vector<support::RangeServer::Seen> seen = first.seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].range, "bytes=" + std::to_string(MiB) + "-") << "the retry asks for the rest";
  ASSERT_EQ(second.seen().size(), 1u);
  EXPECT_EQ(second.seen()[0].range, "") << "the other copy is taken whole";
}

namespace {

// The first request of the tests below: the whole file, ranges served, held
// after 256 KiB until `requests` have come, so the parts run beside it.
Step heldFirst(int requests) {
  return {.acceptRanges = true, .holdAfter = 256 * KiB, .holdUntilRequests = requests, .pace = 1ms};
}

// What a server that serves parts answers to one.
constexpr Step kServed{.acceptRanges = true, .pace = 1ms};

bool isPart(const Request& r) { return closedRange(r.range).first >= 0; }

// The download of `file` from `srv` ended with the whole file and said
// nothing of the connections that were refused.
void expectWholeAndQuiet(const Outcome& o, const std::string& dest, const std::string& file) {
  ASSERT_TRUE(o.digest) << o.error() << "\n" << o.out;
  EXPECT_EQ(*o.digest, sha256Of(file));
  EXPECT_EQ(support::readFile(dest), file);
  EXPECT_TRUE(warnings(o.out).empty()) << o.out;
  expectProgressOfAWhole(o.out, static_cast<int64_t>(file.size()));
}

}  // namespace

TEST(Parts, AServerThatAllowsAClientFewAnswersAtOnceGetsNoMore) {
  const std::string file = pattern(8 * MiB + 99);
  struct Case {
    const char* name;
    int allowed;
    int status;
  } cases[] = {
      {"2 at once, more answered 503", 2, 503},
      {"4 at once, more answered 429", 4, 429},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = std::make_shared<std::atomic<int>>(0);
    auto mostAtOnce = std::make_shared<std::atomic<int>>(0);
    support::RangeServer srv(file,
                             support::RequestPlan([&c, refused, mostAtOnce](const Request& r) {
                               if (r.inFlight >= c.allowed) {
                                 ++*refused;
                                 return Step{.status = c.status};
                               }
                               if (r.inFlight + 1 > *mostAtOnce) *mostAtOnce = r.inFlight + 1;
                               return r.range.empty() ? heldFirst(8) : kServed;
                             }));
    support::TempDir tmp;
    Outcome o = fetch({srv.url("/f")}, tmp / "f", splitting(8));
    expectWholeAndQuiet(o, tmp / "f", file);
    // Refused as the parts began, and no part asked again of a server
    // that answered as many as it allows.
    EXPECT_GE(refused->load(), 1);
    EXPECT_LE(mostAtOnce->load(), c.allowed);
    expectFetchedAboutOnce(srv, static_cast<int64_t>(file.size()));
  }
}

TEST(Parts, PartsRefusedWithAnyStatusLeaveTheFileToTheFirstConnection) {
  const std::string file = pattern(6 * MiB + 21);
  const int64_t size = static_cast<int64_t>(file.size());
  for (int status : {400, 403, 404, 416, 501}) {
    SCOPED_TRACE(status);
    support::RangeServer srv(file, support::RequestPlan([status](const Request& r) {
                               return isPart(r) ? Step{.status = status} : heldFirst(4);
                             }));
    support::TempDir tmp;
    Outcome o = fetch({srv.url("/f")}, tmp / "f", splitting(4));
    expectWholeAndQuiet(o, tmp / "f", file);
    // Each part asked for once; the first answer brought every byte, once.
    std::vector<support::RangeServer::Seen> seen = srv.seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].sent, size);
    EXPECT_EQ(srv.bytesSent(), size);
    // A server that names no version gets no If-Range.
    for (const support::RangeServer::Seen& s : seen) EXPECT_EQ(s.ifRange, "") << s.range;
  }
}

TEST(Parts, AProxyThatRefusesFurtherTunnelsLeavesTheRestToThoseItAllows) {
  const std::string file = pattern(6 * MiB + 5);
  support::TestCerts certs;
  support::TempDir tmp;
  support::writeFile(tmp / "ca.pem", certs.caPem());
  support::RangeServer srv(file, support::RequestPlan([](const Request& r) {
                             return r.range.empty() ? heldFirst(3) : kServed;
                           }),
                           &certs);
  support::ConnectProxy proxy(srv.port(), {.maxTunnels = 3});
  support::DownloadSetup opts = splitting(8);
  opts.env = support::fixedEnv({{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port())},
                                {"SSL_CERT_FILE", tmp / "ca.pem"}});
  const std::string url =
      "https://" + std::string(support::kMadeUpHost) + ":" + std::to_string(srv.port()) + "/f";
  Outcome o = fetch({url}, tmp / "f", opts);
  expectWholeAndQuiet(o, tmp / "f", file);
  EXPECT_GE(proxy.refused(), 1);
  EXPECT_LT(proxy.refused(), static_cast<int>(proxy.targets().size()));
  expectFetchedAboutOnce(srv, static_cast<int64_t>(file.size()));
}

TEST(Parts, PartsAnsweredWithTheWholeFileAreClosedAndNoMoreAreAskedFor) {
  const std::string file = pattern(6 * MiB + 7);
  const int64_t size = static_cast<int64_t>(file.size());
  struct Case {
    const char* name;
    Step part;
  } cases[] = {
      {"200 and the whole file", {.ignoreRange = true, .acceptRanges = true, .pace = 1ms}},
      {"206 from byte 0", {.rangeStart = 0, .acceptRanges = true, .pace = 1ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first part comes back whole; the others are served, and are done
    // before the first connection reaches their ranges.
    support::RangeServer srv(file, support::RequestPlan([&c](const Request& r) {
                               if (r.n == 0) return heldFirst(4);
                               return r.n == 1 ? c.part : Step{.acceptRanges = true};
                             }));
    support::TempDir tmp;
    Outcome o = fetch({srv.url("/f")}, tmp / "f", splitting(4));
    expectWholeAndQuiet(o, tmp / "f", file);
    std::vector<support::RangeServer::Seen> seen = srv.seen();
    ASSERT_EQ(seen.size(), 4u) << "a part asked for after one came back whole";
    // The first answer runs on through the part that was closed.
    EXPECT_GT(seen[0].sent, closedRange(seen[1].range).second);
    expectFetchedAboutOnce(srv, size);
  }
}

TEST(Parts, AFileThatChangesBetweenPartsIsTakenAgainWholeOnOneConnection) {
  const std::string v1 = pattern(4 * MiB + 11);
  const std::string v2(v1.rbegin(), v1.rend());
  const std::string may = "Sun, 02 May 2027 10:00:00 GMT", june = "Tue, 01 Jun 2027 10:00:00 GMT";
  struct Case {
    const char* name;
    Step first, later;  // `later` once the file has changed
    std::string ifRange;
  } cases[] = {
      {"a server that honours If-Range answers 200",
       {.acceptRanges = true, .etag = "\"v1\""},
       {.acceptRanges = true, .etag = "\"v2\"", .honourIfRange = true, .content = v2},
       "\"v1\""},
      {"a server that ignores If-Range answers a part of the new file",
       {.acceptRanges = true, .etag = "\"v1\""},
       {.acceptRanges = true, .etag = "\"v2\"", .content = v2},
       "\"v1\""},
      {"a weak ETag: the date tells",
       {.acceptRanges = true, .etag = "W/\"v1\"", .lastModified = may},
       {.acceptRanges = true, .etag = "W/\"v2\"", .lastModified = june, .content = v2},
       may},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::RangeServer srv(v1, support::RequestPlan([&c](const Request& r) {
                               if (r.n > 0) return c.later;
                               Step s = heldFirst(2);
                               s.etag = c.first.etag;
                               s.lastModified = c.first.lastModified;
                               return s;
                             }));
    support::TempDir tmp;
    Outcome o = fetch({srv.url("/f")}, tmp / "f", splitting(4));
    ASSERT_TRUE(o.digest) << o.error() << "\n" << o.out;
    EXPECT_EQ(*o.digest, sha256Of(v2));
    EXPECT_EQ(support::readFile(tmp / "f"), v2);
    EXPECT_EQ(warnings(o.out),
              std::vector<std::string>{"下载中断，正在重试 (1/3): 服务器上的文件在下载期间已改变"});
    std::vector<support::RangeServer::Seen> seen = srv.seen();
    ASSERT_GE(seen.size(), 3u);
    for (size_t i = 1; i + 1 < seen.size(); ++i) {
      SCOPED_TRACE(seen[i].range);
      EXPECT_TRUE(isPart({.range = seen[i].range}));
      EXPECT_EQ(seen[i].ifRange, c.ifRange);
    }
    // The retry: from byte 0, on one connection.
    EXPECT_EQ(seen.back().range, "");
  }
}

TEST(Parts, ASlowLastPartIsFetchedAgainByAConnectionThatIsDone) {
  const std::string file = pattern(6 * MiB + 3);
  const int64_t size = static_cast<int64_t>(file.size());
  struct Case {
    const char* name;
    Step slow;
  } cases[] = {
      {"it trickles", {.acceptRanges = true, .trickleAfter = 64 * KiB, .trickle = 100ms}},
      {"it goes silent", {.acceptRanges = true, .silentAfter = 64 * KiB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto slowOne = std::make_shared<std::atomic<int>>(-1);
    support::RangeServer srv(file, support::RequestPlan([&c, size, slowOne](const Request& r) {
                               int none = -1;
                               if (closedRange(r.range).second == size - 1 &&
                                   slowOne->compare_exchange_strong(none, r.n))
                                 return c.slow;
                               return kServed;
                             }));
    support::TempDir tmp;
    // No limit that could end the slow part: without a connection that
    // fetches its rest again the test runs into its own time-out.
    support::DownloadSetup opts = splitting(3);
    opts.stallLimit = 1h;
    Outcome o = fetch({srv.url("/f")}, tmp / "f", opts);
    expectWholeAndQuiet(o, tmp / "f", file);
    std::vector<support::RangeServer::Seen> seen = srv.seen();
    ASSERT_GE(slowOne->load(), 0);
    const support::RangeServer::Seen& slow = seen[static_cast<size_t>(slowOne->load())];
    EXPECT_LT(slow.sent, 64 * KiB + 100) << "the slow part was waited for";
    // Another request brought the file's end.
    int ends = 0;
    for (const support::RangeServer::Seen& s : seen)
      ends += closedRange(s.range).second == size - 1;
    EXPECT_GE(ends, 2);
    expectFetchedAboutOnce(srv, size);
  }
}
