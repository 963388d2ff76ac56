/*
 * Runs whole downloads through fetch against local servers that follow a scripted plan of steps,
 * such as a cut, a status or a wrong range. Each test then compares three views of the same run:
 * the Outcome with its digest or error, the file on disk, and what the server saw. The printed
 * output is checked as well, because retries and the change of source are reported there as
 * warnings. Most servers and directories are made anew per case, so request counts start from
 * zero.
 */
#include "download/sources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "support/downloads.h"
#include "support/harness.h"
#include "support/range_server.h"
#include "support/scoped_env.h"
#include "support/servers.h"
#include "ui/colors.h"

using support::Step;
using testing::HasSubstr;
using namespace std::chrono_literals;

namespace {

using support::fetch;
using support::hermetic;
using support::lines;
using support::Outcome;
using support::pattern;
using support::sha256Of;
using support::warnings;

// The percentage of the first progress print on a line, -1 when none.
int firstPercent(const std::string& line) {
  // A line can hold several prints, as they are parted by a carriage return and not a newline;
  // find stops at the first. atoi then reads the digits after the label and stops at the percent
  // sign, so "30% (" gives 30.
  size_t at = line.find("下载进度: ");
  if (at == std::string::npos) return -1;
  return std::atoi(line.c_str() + at + std::string("下载进度: ").size());
}

}  // namespace

TEST(DownloadFromSources, ResumesAfterEachCutAndReceivesEveryByteOnce) {
  const std::string file = pattern(3 * 1048576 + 12345);
  const int64_t size = static_cast<int64_t>(file.size());
  // With 3158073 bytes the cuts fall at 947421 and 2210651. These same offsets must come back in
  // the Range headers, which shows that a retry asks for exactly the first byte it lacks.
  const int64_t cut1 = size * 30 / 100, cut2 = size * 70 / 100;
  support::TestCerts certs;
  support::TempDir tmp;
  support::writeFile(tmp / "ca.pem", certs.caPem());

  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    support::RangeServer srv(file, support::steps({{.cutAt = cut1}, {.cutAt = cut2}, {}}),
                             tls ? &certs : nullptr);
    const std::string dest = tmp / (tls ? "https.bin" : "http.bin");
    Outcome o = fetch({srv.url("/node.tar.xz")}, dest, hermetic(tmp / "ca.pem"));
    ASSERT_TRUE(o.digest) << o.error() << "\n" << o.out;
    EXPECT_EQ(*o.digest, sha256Of(file));
    EXPECT_EQ(support::readFile(dest), file);
    // The 5 percent of slack is 157903 bytes. Starting over after the first cut would send 947421
    // bytes twice and go well past it.
    EXPECT_LE(srv.bytesSent(), size * 105 / 100) << "bytes were sent again";

    std::vector<support::RangeServer::Seen> seen = srv.seen();
    // An assertion that stops the test, because the three entries are indexed right below.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].range, "");
    EXPECT_EQ(seen[1].range, "bytes=" + std::to_string(cut1) + "-");
    EXPECT_EQ(seen[2].range, "bytes=" + std::to_string(cut2) + "-");

    // Each retry ends the progress line, warns on a line of its own, and
    // the progress goes on from where the file stood.
    std::vector<std::string> ls = lines(o.out);
    std::vector<size_t> at;
    for (size_t i = 0; i < ls.size(); ++i) {
      // The warning of an empty text serves as the prefix of all warnings. This holds as long as
      // Warn appends nothing after its text; a closing colour code there would make the match
      // fail.
      if (ls[i].starts_with(ui::Warn(""))) at.push_back(i);
    }
    ASSERT_EQ(at.size(), 2u) << o.out;
    for (size_t k = 0; k < 2; ++k) {
      SCOPED_TRACE(k);
      const std::string& warn = ls[at[k]];
      EXPECT_TRUE(warn.starts_with(ui::Warn("下载中断，正在重试 (" + std::to_string(k + 1) +
                                            "/3): Get \"" + srv.url("/node.tar.xz") + "\": ")))
          << warn;
      EXPECT_THAT(ls[at[k] - 1], HasSubstr("下载进度: ")) << "the progress line comes first";
      ASSERT_LT(at[k] + 1, ls.size());
      // The first piece after the cut is at most 32 KiB, about 1 %.
      const int64_t from = (k == 0 ? cut1 : cut2) * 100 / size;
      // Both divisions round down, so the starting points are 29 and 69, not 30 and 70. A first
      // piece of 32768 bytes after the first cut reaches 980189 bytes, which prints as 31: hence
      // the allowance of 2. A progress count that restarted from zero would fall below the lower
      // limit.
      EXPECT_GE(firstPercent(ls[at[k] + 1]), from) << ls[at[k] + 1];
      EXPECT_LE(firstPercent(ls[at[k] + 1]), from + 2) << ls[at[k] + 1];
    }
    EXPECT_TRUE(o.out.ends_with("(3.0/3.0 MB)\n" + ui::Info("下载完成 (3.0 MB)") + "\n")) << o.out;
  }
}

TEST(DownloadFromSources, StartsOverWhenTheServerIgnoresTheRange) {
  const std::string file = pattern(1048576 + 99);
  // The first answer stops at byte 524337 and the second sends the file from byte 0 although the
  // request asked for the rest. Appending that answer would leave half the file in front of a full
  // copy, and a digest carried over would be wrong in the same way.
  support::RangeServer srv(file, support::steps({{.cutAt = static_cast<int64_t>(file.size() / 2)},
                                                 {.ignoreRange = true}}));
  support::TempDir tmp;
  Outcome o = fetch({srv.url("/f")}, tmp / "f", hermetic());
  ASSERT_TRUE(o.digest) << o.error();
  EXPECT_EQ(*o.digest, sha256Of(file)) << "the digest started over too";
  EXPECT_EQ(support::readFile(tmp / "f"), file) << "the file started over";
  ASSERT_EQ(srv.seen().size(), 2u);
  EXPECT_EQ(srv.seen()[1].range, "bytes=" + std::to_string(file.size() / 2) + "-");
  // The whole file again, without a length: the running total starts over.
  std::vector<std::string> ls = lines(o.out);
  ASSERT_EQ(ls.size(), 5u) << o.out;
  EXPECT_TRUE(ls[2].starts_with(ui::Warn("下载中断，正在重试 (1/3): "))) << ls[2];
  EXPECT_TRUE(ls[3].starts_with("\r  [INFO] 已下载: 0.0 MB\r")) << ls[3];
  EXPECT_EQ(ls[4], ui::Info("下载完成 (1.0 MB)"));
}

TEST(DownloadFromSources, RetriesOnlyFailuresThatMayPass) {
  const std::string file = pattern(200000);
  const int64_t size = static_cast<int64_t>(file.size());
  support::TestCerts certs, strangers;
  support::TempDir tmp;
  support::writeFile(tmp / "strangers.pem", strangers.caPem());
  const std::string closed = support::closedUrl() + "/f";

  struct Case {
    const char* name;
    // The server repeats the last step once the plan is used up, so a single 503 step answers all
    // four requests of its row.
    std::vector<Step> plan;
    std::string error;  // "" = success; else the error's start
    // Counts the first attempt as well as the retries, so a failure that is retried to the end
    // shows 4 requests and 3 warnings. The refused connection shows 0, as its URL points away from
    // this server.
    int requests;
    size_t retries;  // warning lines
    // Changes the options, the destination or the URL just before the download; rows that need
    // none of this leave it empty.
    std::function<void(downloader::DownloadOptions&, std::string& dest, std::string& url)> adjust;
  } cases[] = {
      {"a server error four times", {{.status = 503}}, "HTTP 503", 4, 3, {}},
      {"a server error, then the file", {{.status = 500}, {}}, "", 2, 1, {}},
      {"a cut before any byte, then the file", {{.cutAt = 0}, {}}, "", 2, 1, {}},
      {"a partial answer from the wrong place",
       {{.cutAt = size / 2}, {.rangeStart = 0}},
       "续传应答不符: 请求自第 " + std::to_string(size / 2) + " 字节起的数据, 服务器给出 bytes 0-" +
           std::to_string(size - 1) + "/" + std::to_string(size),
       4,
       3,
       {}},
      {"404 and no other source", {{.status = 404}}, "HTTP 404", 1, 0, {}},
      {"403", {{.status = 403}}, "HTTP 403", 1, 0, {}},
      {"another client error", {{.status = 410}}, "HTTP 410", 1, 0, {}},
      {"a declared length past the bound",
       {{}},
       "文件过大: 服务器声明 0.2 MB",
       1,
       0,
       [&](downloader::DownloadOptions& o, std::string&, std::string&) { o.maxBytes = size - 1; }},
      {"the bound holds for the whole file across attempts",
       {{.cutAt = size * 6 / 10, .noLength = true}, {}},
       "文件过大: 服务器声明 0.2 MB",
       2,
       1,
       [&](downloader::DownloadOptions& o, std::string&, std::string&) {
         // The limit is 160000 bytes. The first answer delivers 120000 without declaring a length,
         // and the resumed one has 80000 left, which would pass on its own. Together they make
         // 200000, so the refusal shows that bytes already on disk are counted. It comes on the
         // second request and is not retried.
         o.maxBytes = size * 8 / 10;
       }},
      {"a file that cannot be written",
       {{}},
       "write /dev/full: No space left on device",
       1,
       0,
       [](downloader::DownloadOptions&, std::string& dest, std::string&) { dest = "/dev/full"; }},
      {"a refused connection four times",
       {{}},
       "Get \"" + closed + "\": ",
       0,
       3,
       [&](downloader::DownloadOptions&, std::string&, std::string& url) { url = closed; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::RangeServer srv(file, support::steps(c.plan));
    std::string dest = tmp / "f", url = srv.url("/f");
    support::DownloadSetup opts = hermetic();
    // Calling an empty std::function throws std::bad_function_call, so the rows without an
    // adjustment must be passed over.
    if (c.adjust) c.adjust(opts, dest, url);
    Outcome o = fetch({url}, dest, opts);
    if (c.error.empty()) {
      ASSERT_TRUE(o.digest) << o.error();
      EXPECT_EQ(*o.digest, sha256Of(file));
      EXPECT_EQ(support::readFile(dest), file);
    } else {
      EXPECT_TRUE(o.error().starts_with(c.error)) << o.error();
    }
    EXPECT_EQ(srv.requests(), c.requests);
    EXPECT_EQ(warnings(o.out).size(), c.retries) << o.out;
  }

  // A certificate that does not verify comes back the same: no retry.
  support::RangeServer tls(file, support::steps({{}}), &certs);
  // The server's certificate comes from one authority and the client is given the other one's, so
  // verification fails. The URL in the error has a port chosen at run time, which is why the start
  // is compared and the rest is left open.
  Outcome o = fetch({tls.url("/f")}, tmp / "tls", hermetic(tmp / "strangers.pem"));
  EXPECT_TRUE(o.error().starts_with("Get \"" + tls.url("/f") + "\": ")) << o.error();
  EXPECT_TRUE(warnings(o.out).empty()) << o.out;
}

TEST(DownloadFromSources, WaitsTheGivenPausesBeforeTheRetries) {
  support::RangeServer srv("x", support::steps({{.status = 502}}));
  support::TempDir tmp;
  support::DownloadSetup opts = hermetic();
  // The pauses add up to 210 ms, the least the whole download can take. There is no upper limit
  // below, as a busy machine may take longer.
  opts.retryWaits = {30ms, 60ms, 120ms};
  auto start = std::chrono::steady_clock::now();
  Outcome o = fetch({srv.url("/f")}, tmp / "f", opts);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(o.error(), "HTTP 502");
  EXPECT_GE(took, 210ms);
  EXPECT_EQ(srv.requests(), 4);
  // The three warnings carry the reason of the attempt before them; the fourth failure has no
  // retry left and becomes the error instead of a warning.
  EXPECT_EQ(warnings(o.out), (std::vector<std::string>{"下载中断，正在重试 (1/3): HTTP 502",
                                                       "下载中断，正在重试 (2/3): HTTP 502",
                                                       "下载中断，正在重试 (3/3): HTTP 502"}));
}

TEST(DownloadFromSources, TakesTheOtherSourceWhenTheFirstLacksTheFileOrKeepsFailing) {
  const std::string file = pattern(300000);
  const int64_t half = static_cast<int64_t>(file.size() / 2);
  struct Case {
    const char* name;
    std::vector<Step> first, second;
    std::string error;  // "" = success
    int firstRequests, secondRequests;
    // Retries are counted afresh for the second source: when both keep failing, each gets 4
    // requests, which makes 3 + 3 = 6 warnings besides the one that announces the switch.
    size_t retries;  // retry warnings, before and after the switch
  } cases[] = {
      {"404, then the other source", {{.status = 404}}, {{}}, "", 1, 1, 0},
      {"403, then the other source", {{.status = 403}}, {{}}, "", 1, 1, 0},
      {"server errors past the retries", {{.status = 503}}, {{}}, "", 4, 1, 3},
      {"cuts past the retries; the other copy is taken whole",
       {{.cutAt = half}},
       {{}},
       "",
       4,
       1,
       3},
      {"a lasting failure is not taken elsewhere", {{.status = 410}}, {{}}, "HTTP 410", 1, 0, 0},
      {"failing everywhere gives the last error",
       {{.status = 503}},
       {{.status = 500}},
       "HTTP 500",
       4,
       4,
       6},
      {"404 everywhere", {{.status = 404}}, {{.status = 404}}, "HTTP 404", 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::RangeServer first(file, support::steps(c.first));
    support::RangeServer second(file, support::steps(c.second));
    support::TempDir tmp;
    Outcome o = fetch({first.url("/a"), second.url("/b")}, tmp / "f", hermetic());
    // A success has an empty error text, so this one comparison covers both outcomes.
    EXPECT_EQ(o.error(), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(support::readFile(tmp / "f"), file);
    }
    EXPECT_EQ(first.requests(), c.firstRequests);
    EXPECT_EQ(second.requests(), c.secondRequests);

    std::vector<std::string> w = warnings(o.out);
    const std::string switched = "下载失败，改用备用下载源: " + second.url("/b");
    size_t switches = 0;
    // The line announcing the switch is matched in full, including the second URL. The warnings
    // left over are then the retries, which the subtraction below counts.
    for (const std::string& line : w) switches += line == switched ? 1u : 0u;
    EXPECT_EQ(switches, c.secondRequests > 0 ? 1u : 0u) << o.out;
    EXPECT_EQ(w.size() - switches, c.retries) << o.out;
    // Searching from the front and from the back must both end at position 0, so the announcement
    // occurs once in the output. A second one printed after the switch would move the result of
    // rfind.
    EXPECT_EQ(o.out.find(ui::Info("正在下载...")), 0u) << "announced once, first";
    EXPECT_EQ(o.out.rfind(ui::Info("正在下载...")), 0u) << o.out;
  }
}

TEST(DownloadFromSources, WritesNothingPastAResumedAnswersEndAndTakesA416ForTheWholeFileAsDone) {
  const std::string file = pattern(600000);
  const int64_t size = static_cast<int64_t>(file.size());
  const int64_t half = size / 2;
  const std::string whole = "bytes */" + std::to_string(size);
  // This request starts just past the last byte. In the overrun rows 300000 bytes are kept, then
  // 300000 more arrive with 5000 in excess; asking for byte 600000 next, not 605000, shows that
  // the excess was never counted as part of the file.
  const std::string range = "bytes=" + std::to_string(size) + "-";
  struct Case {
    const char* name;
    std::vector<Step> plan;
    std::string error;  // "" = success
    // The starts of the warnings, in order. The first ends at the opening quote of the URL because
    // the port differs from run to run.
    std::vector<std::string> warnings;
    std::string lastRange;  // the Range of the last request
  } cases[] = {
      {"a 206 that runs on past its range's end",
       {{.cutAt = half},
        {.rangeStart = half, .overrun = 5000},
        {.status = 416, .contentRange = whole}},
       "",
       {"下载中断，正在重试 (1/3): Get \"",
        "下载中断，正在重试 (2/3): 续传应答超出范围: 服务器给出 bytes " + std::to_string(half) +
            "-" + std::to_string(size - 1) + "/" + std::to_string(size) + ", 却发来更多数据"},
       range},
      {"a 206 of unknown length that runs on past the length the first answer declared",
       {{.cutAt = half},
        {.rangeStart = half, .overrun = 5000, .unknownTotal = true},
        {.status = 416, .contentRange = whole}},
       "",
       {"下载中断，正在重试 (1/3): Get \"",
        "下载中断，正在重试 (2/3): 应答数据超过文件总长 " + std::to_string(size) + " 字节"},
       range},
      {"a 416 naming what is on disk, after a chunked answer lost its last chunk",
       {{.noLength = true, .noLastChunk = true}, {.status = 416, .contentRange = whole}},
       "",
       {"下载中断，正在重试 (1/3): Get \""},
       range},
      {"a 416 naming another length",
       {{.noLength = true, .noLastChunk = true},
        {.status = 416, .contentRange = "bytes */" + std::to_string(size + 1)}},
       "HTTP 416",
       {"下载中断，正在重试 (1/3): Get \""},
       range},
      {"a 416 without Content-Range",
       {{.noLength = true, .noLastChunk = true}, {.status = 416}},
       "HTTP 416",
       {"下载中断，正在重试 (1/3): Get \""},
       range},
      {"a 416 naming what is on disk, when the first answer declared more",
       {{.cutAt = half}, {.status = 416, .contentRange = "bytes */" + std::to_string(half)}},
       "HTTP 416",
       {"下载中断，正在重试 (1/3): Get \""},
       "bytes=" + std::to_string(half) + "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::RangeServer srv(file, support::steps(c.plan));
    support::TempDir tmp;
    Outcome o = fetch({srv.url("/f")}, tmp / "f", hermetic());
    EXPECT_EQ(o.error(), c.error) << o.out;
    if (c.error.empty()) {
      EXPECT_EQ(support::readFile(tmp / "f"), file);
      // The digest must match too when a 416 ends the download: that answer brings no file data,
      // so the digest has to come from the bytes received before it.
      EXPECT_EQ(o.digest.value_or(""), sha256Of(file));
      EXPECT_TRUE(o.out.ends_with("\n" + ui::Info("下载完成 (0.6 MB)") + "\n")) << o.out;
    }
    std::vector<std::string> w = warnings(o.out);
    EXPECT_EQ(w.size(), c.warnings.size()) << o.out;
    // The size check above does not stop the test, so the loop runs to the shorter length and
    // cannot index past either list.
    for (size_t i = 0; i < std::min(w.size(), c.warnings.size()); ++i)
      EXPECT_TRUE(w[i].starts_with(c.warnings[i])) << w[i];
    std::vector<support::RangeServer::Seen> seen = srv.seen();
    // One request per step: a repeated last step would show up here as an extra request.
    EXPECT_EQ(seen.size(), c.plan.size());
    EXPECT_EQ(seen.empty() ? "" : seen.back().range, c.lastRange);

    // No print claims more than there is.
    for (size_t at = o.out.find("下载进度: "); at != std::string::npos;
         at = o.out.find("下载进度: ", at + 1)) {
      // The count of 3 matters because these starting values of -1 would satisfy both limits below
      // if the text could not be read.
      int percent = -1;
      double got = -1, total = -1;
      EXPECT_EQ(
          std::sscanf(o.out.c_str() + at, "下载进度: %d%% (%lf/%lf MB)", &percent, &got, &total),
          3);
      EXPECT_LE(percent, 100);
      EXPECT_LE(got, total);
    }
  }
}

TEST(DownloadFromSources, NeitherRetriesNorGoesElsewhereWhenTheProxyAsksForCredentials) {
  const std::string file = pattern(100000);
  support::TestCerts certs;
  support::TempDir tmp;
  support::writeFile(tmp / "ca.pem", certs.caPem());
  // The same message is wanted whether the proxy refuses the tunnel or the 407 arrives through it,
  // so the user is told how to write the proxy address in both cases.
  const std::string asked =
      "代理服务器要求身份验证 (HTTP 407): 请在代理地址中写明用户名和密码, 如 "
      "http://用户名:密码@主机:端口";
  struct Case {
    const char* name;
    std::string credentials;  // in the proxy's URL
    std::vector<Step> plan;
    // Both sources lead to the same host and port, so a retry or a change of source would raise
    // these counts. A refused tunnel gives 1 and 0, as the request never gets to the server; a 407
    // sent through the tunnel gives 1 and 1.
    int connects;  // CONNECT requests the proxy saw
    int requests;  // requests the server saw
  } cases[] = {
      {"no credentials for the tunnel", "", {{}}, 1, 0},
      {"wrong credentials for the tunnel", "tavrin:wrong-one@", {{}}, 1, 0},
      {"a 407 answer", "tavrin:s3cret@", {{.status = 407}}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::RangeServer srv(file, support::steps(c.plan), &certs);
    support::ConnectProxy proxy(srv.port(), {.credentials = "tavrin:s3cret"});
    support::DownloadSetup opts = hermetic(tmp / "ca.pem");
    const std::string proxyUrl =
        "http://" + c.credentials + "127.0.0.1:" + std::to_string(proxy.port());
    // This assignment replaces the environment that hermetic set up, so the certificate file is
    // named again next to the proxy.
    opts.env = support::fixedEnv({{"HTTPS_PROXY", proxyUrl}, {"SSL_CERT_FILE", tmp / "ca.pem"}});
    const std::string base =
        "https://" + std::string(support::kMadeUpHost) + ":" + std::to_string(srv.port());
    Outcome o = fetch({base + "/a", base + "/b"}, tmp / "f", opts);
    EXPECT_EQ(o.error(), asked);
    EXPECT_TRUE(warnings(o.out).empty()) << o.out;
    EXPECT_EQ(static_cast<int>(proxy.targets().size()), c.connects);
    EXPECT_EQ(srv.requests(), c.requests);
  }
}

TEST(DownloadFromSources, RetriesASourceThatNeverAnswersThenTakesTheOther) {
  const std::string file = pattern(100000);
  support::SilentServer silent;
  support::RangeServer other(file, support::steps({{}}));
  support::TempDir tmp;
  support::DownloadSetup opts = hermetic();
  // One limit for both sources: the silent one runs out of it four times,
  // and the other must answer within it on a loaded machine too.
  opts.answerLimit = 1000ms;
  // Set far above the limit on the whole run. Four waits of 1 second fit easily within 30 seconds,
  // while a single wait governed by this limit would break it.
  opts.stallLimit = 60s;
  // Over https the silence already falls on the TLS handshake, yet the same limit and the same
  // message are expected.
  for (const char* scheme : {"http", "https"}) {
    SCOPED_TRACE(scheme);
    const auto began = std::chrono::steady_clock::now();
    // Both rounds write to the same path, so the second one begins with a finished file in place
    // and must still end with the right digest.
    Outcome o = fetch({silent.url(scheme, "/a"), other.url("/b")}, tmp / "f", opts);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
    ASSERT_TRUE(o.digest) << o.error() << "\n" << o.out;
    EXPECT_EQ(*o.digest, sha256Of(file));
    EXPECT_EQ(warnings(o.out),
              (std::vector<std::string>{"下载中断，正在重试 (1/3): 服务器无响应: 1 秒内未收到应答",
                                        "下载中断，正在重试 (2/3): 服务器无响应: 1 秒内未收到应答",
                                        "下载中断，正在重试 (3/3): 服务器无响应: 1 秒内未收到应答",
                                        "下载失败，改用备用下载源: " + other.url("/b")}));
  }
}
