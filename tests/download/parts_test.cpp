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
downloader::DownloadOptions splitting(int connections, const std::string& caFile = "") {
  downloader::DownloadOptions opts = support::hermetic(caFile);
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
    // asks for the second half of a range that was still open. So they all
    // start at different places and each runs to the end of the file or to
    // where a later one started.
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
      EXPECT_EQ(std::count(starts.begin(), starts.end(), from), 1);
      EXPECT_TRUE(to == size - 1 || std::count(starts.begin(), starts.end(), to + 1) == 1);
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

TEST(Parts, ACutPartResumesOnItsOwnRangeByTheRetryRules) {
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

    std::vector<std::string> w = warnings(o.out);
    ASSERT_EQ(w.size(), 1u) << o.out;
    EXPECT_TRUE(w[0].starts_with("下载中断，正在重试 (1/3): Get \"" + srv.url("/f") + "\": "))
        << w[0];
    // The warning ends the progress line; the line goes on after it.
    EXPECT_THAT(o.out, testing::HasSubstr(" MB)\n" + ui::Warn(w[0]) + "\n\r  [INFO] 下载进度: "));
    // Asked again from where it broke, to the end of its part (or of what
    // was left of it when another connection took half).
    bool resumed = false;
    for (const support::RangeServer::Seen& s : srv.seen())
      resumed = resumed || closedRange(s.range).first == cut->load();
    EXPECT_TRUE(resumed) << "no request from byte " << cut->load();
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

TEST(Parts, APartThatFailsForGoodSendsTheWholeFileToTheOtherSource) {
  const std::string file = pattern(4 * MiB + 3);
  const int64_t size = static_cast<int64_t>(file.size());
  struct Case {
    const char* name;
    int status;
    size_t retries;
  } cases[] = {
      {"the source lacks it", 404, 0},
      {"server errors past the retries", 503, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The part at the file's end fails; the others wait until it has
    // failed for good, so no one takes half of it meanwhile.
    const int failing = 1 + static_cast<int>(c.retries);
    support::RangeServer first(file, support::RequestPlan([&, size](const Request& r) {
                                 const Step held{.acceptRanges = true,
                                                 .holdAfter = 256 * KiB,
                                                 .holdUntilRequests = 2 + failing,
                                                 .pace = 1ms};
                                 if (closedRange(r.range).second == size - 1)
                                   return Step{.status = c.status};
                                 return held;
                               }));
    support::RangeServer second(file, support::steps({{}}));
    support::TempDir tmp;
    Outcome o = fetch({first.url("/a"), second.url("/b")}, tmp / "f", splitting(3));
    ASSERT_TRUE(o.digest) << o.error() << "\n" << o.out;
    EXPECT_EQ(*o.digest, sha256Of(file));
    EXPECT_EQ(support::readFile(tmp / "f"), file);

    std::vector<std::string> w = warnings(o.out);
    ASSERT_EQ(w.size(), c.retries + 1) << o.out;
    for (size_t i = 0; i < c.retries; ++i)
      EXPECT_EQ(w[i], "下载中断，正在重试 (" + std::to_string(i + 1) + "/3): HTTP 503");
    EXPECT_EQ(w.back(), "下载失败，改用备用下载源: " + second.url("/b"));
    ASSERT_EQ(second.seen().size(), 1u);
    EXPECT_EQ(second.seen()[0].range, "") << "the other copy is taken whole";
  }
}
