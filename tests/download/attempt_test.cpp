/*
 * Runs one download at a time against servers started inside the test process and checks what the
 * user and the caller get: the printed text, the error message, the file left on disk and the
 * returned digest. Most tests register routes on a local server, start it, call the `download`
 * helper and compare the result with exact texts or bytes. Handlers run while the test waits in
 * the download, so flags they share with the test are atomic, and gates hold an answer open at a
 * chosen point. Three table tests call the text functions directly, without a server, to pin
 * rounding and limits.
 */
#include "download/attempt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "download/sources.h"
#include "platform/numbers.h"
#include "platform/scope.h"
#include "platform/sha256.h"
#include "support/downloads.h"
#include "support/harness.h"
#include "support/scoped_env.h"
#include "support/servers.h"
#include "ui/colors.h"

using testing::HasSubstr;
using namespace std::chrono_literals;

namespace {

using support::hermetic;
using support::pattern;

// What one downloadFile returned, and everything it printed.
struct Downloaded {
  // Stays default-constructed on success, which the tests read as ok() with an empty message().
  platform::Error err;
  std::string out;
};

// One attempt: what a single answer does, without the retries.
Downloaded download(const std::string& url, const std::string& dest,
                    support::DownloadSetup opts = hermetic()) {
  // Overrides whatever waits the caller set. `opts` is a by-value copy, so the caller's own setup
  // keeps its waits.
  opts.retryWaits = {};
  platform::Error err;
  std::string out = support::captureStdout([&] {
    // The list holds a single source, so there is no other one to turn to after a failure. The
    // digest in `r` is dropped here; the digest test therefore calls downloadFile itself.
    std::expected<std::string, platform::Error> r =
        downloader::downloadFile({url}, dest, opts.env, opts);
    if (!r) err = r.error();
  });
  return {err, out};
}

// The texts printed after each "\r", in order.
std::vector<std::string> progressPrints(const std::string& out) {
  // A print runs from just after its "\r" to the next "\r" or "\n", or to the end of the text if
  // neither follows. For "a\rb\rc\nd" the result is {"b", "c"}: "a" comes before the first "\r"
  // and "d" after a line feed, so both are left out.
  std::vector<std::string> prints;
  size_t pos = out.find('\r');
  while (pos != std::string::npos) {
    size_t next = out.find_first_of("\r\n", pos + 1);
    prints.push_back(out.substr(pos + 1, next == std::string::npos ? next : next - pos - 1));
    pos = out.find('\r', pos + 1);
  }
  return prints;
}

// Whether sscanf matches all of `text` with `format`, which ends in "%n".
template <typename... Args>
bool scanWhole(const std::string& text, const char* format, Args*... args) {
  // "%n" stores the number of characters read but is not counted in sscanf's result, so both
  // conditions are needed. With "%d%%%n", the text "5x" still returns 1, but matching stops before
  // "%n" and `used` stays -1. "5%x" also returns 1 and sets `used` to 2, which is not the length
  // 3.
  int used = -1;
  return std::sscanf(text.c_str(), format, args..., &used) == sizeof...(Args) &&
         used == static_cast<int>(text.size());
}

}  // namespace

// The body is exactly 3 MiB, so the total in the progress text is a fixed "3.0" and only the
// percentage and the running figure vary. How many prints appear depends on how the bytes arrive,
// so the test checks the form and order of the prints and pins only the last one.
TEST(DownloadFile, PrintsEachPercentageOnceForADeclaredLength) {
  support::TempDir tmp;
  const std::string body = pattern(3 * 1048576);
  support::LocalServer srv;
  srv.server().Get("/node.tar.xz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  srv.start();

  Downloaded o = download(srv.url("/node.tar.xz"), tmp / "node.tar.xz");
  ASSERT_TRUE(o.err.ok()) << o.err.message();
  EXPECT_EQ(support::readFile(tmp / "node.tar.xz"), body);

  EXPECT_TRUE(o.out.starts_with(ui::Info("正在下载...") + "\n")) << o.out;
  std::vector<std::string> prints = progressPrints(o.out);
  ASSERT_FALSE(prints.empty());
  // Starts below 0 so that a first print of 0% passes the strictly-greater check.
  int last = -1;
  for (const std::string& p : prints) {
    int percent = -1;
    double mb = -1;
    ASSERT_TRUE(scanWhole(p, "  [INFO] 下载进度: %d%% (%lf/3.0 MB)%n", &percent, &mb)) << p;
    // sscanf is lenient: "%lf" would also take "0.10" or extra spaces. Rebuilding the text from
    // the parsed numbers and comparing it pins the exact form, with one decimal.
    EXPECT_EQ(p, "  [INFO] 下载进度: " + std::to_string(percent) + "% (" +
                     platform::formatFixed1(mb) + "/3.0 MB)");
    EXPECT_GT(percent, last) << "a percentage is never printed twice";
    last = percent;
  }
  EXPECT_EQ(prints.back(), "  [INFO] 下载进度: 100% (3.0/3.0 MB)");
  // The progress line gets its line feed only once the download has succeeded, and the closing
  // message follows on a line of its own.
  EXPECT_TRUE(o.out.ends_with("(3.0/3.0 MB)\n" + ui::Info("下载完成 (3.0 MB)") + "\n")) << o.out;
}

// The two routes leave the length out in different ways: one body ends by its chunk framing, the
// other by the closing of the connection. Both must give the same prints, since no percentage can
// be worked out for either.
TEST(DownloadFile, PrintsTheRunningTotalAfterEveryPieceWithoutALength) {
  const size_t kPiece = 100000;
  const int kPieces = 5;
  support::LocalServer srv;
  srv.server().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    // The counter lives in the provider, and a new provider is made for each request, so every
    // answer starts from zero: five pieces are written and the sixth call ends the body.
    res.set_chunked_content_provider("application/octet-stream",
                                     [&, sent = 0](size_t, httplib::DataSink& sink) mutable {
                                       if (sent++ == kPieces) {
                                         sink.done();
                                       } else {
                                         // The temporary string lives until the end of this full
                                         // expression, so its data stays valid for the whole
                                         // write.
                                         sink.write(pattern(kPiece).data(), kPiece);
                                       }
                                       return true;
                                     });
  });
  srv.server().Get("/until-close", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider("application/octet-stream",
                             [&, sent = 0](size_t, httplib::DataSink& sink) mutable {
                               if (sent++ == kPieces) {
                                 sink.done();
                               } else {
                                 sink.write(pattern(kPiece).data(), kPiece);
                               }
                               return true;
                             });
  });
  // Closes each connection after its answer, so a body without length ends.
  srv.server().set_keep_alive_max_count(1);
  srv.start();

  for (const char* path : {"/chunked", "/until-close"}) {
    SCOPED_TRACE(path);
    support::TempDir tmp;
    Downloaded o = download(srv.url(path), tmp / "file");
    ASSERT_TRUE(o.err.ok()) << o.err.message();
    EXPECT_EQ(support::readFile(tmp / "file").size(), kPiece * kPieces);

    std::vector<std::string> prints = progressPrints(o.out);
    ASSERT_FALSE(prints.empty());
    double lastMB = 0;
    for (const std::string& p : prints) {
      double mb = -1;
      ASSERT_TRUE(scanWhole(p, "  [INFO] 已下载: %lf MB%n", &mb)) << p;
      EXPECT_EQ(p, "  [INFO] 已下载: " + platform::formatFixed1(mb) + " MB");
      // Equal totals are allowed here, unlike percentages: a print follows each piece, and a small
      // piece may not change the first decimal. 500000 / 1048576 is 0.477, which the last print
      // rounds to 0.5.
      EXPECT_GE(mb, lastMB);
      lastMB = mb;
    }
    EXPECT_EQ(prints.back(), "  [INFO] 已下载: 0.5 MB");  // 500000 bytes
    EXPECT_TRUE(o.out.ends_with("0.5 MB\n" + ui::Info("下载完成 (0.5 MB)") + "\n")) << o.out;
  }
}

// The destination already has content, so an empty body must still open and truncate it rather
// than leave the old bytes behind.
TEST(DownloadFile, CreatesAnEmptyFileForAnEmptyBody) {
  support::TempDir tmp;
  support::writeFile(tmp / "file", "old content");
  support::LocalServer srv;
  srv.server().Get("/empty", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("", "application/octet-stream");
  });
  srv.start();

  Downloaded o = download(srv.url("/empty"), tmp / "file");
  ASSERT_TRUE(o.err.ok()) << o.err.message();
  EXPECT_TRUE(support::exists(tmp / "file"));
  EXPECT_EQ(support::readFile(tmp / "file"), "");
  // The second line feed is the one that closes the progress line. It comes even though no
  // progress was printed, which leaves a blank line before the closing message.
  EXPECT_EQ(o.out, ui::Info("正在下载...") + "\n\n" + ui::Info("下载完成 (0.0 MB)") + "\n");
}

TEST(DownloadFile, NamesTheProgramAndItsVersionAsItsUserAgent) {
  // Some CDNs and firewalls refuse requests without a User-Agent; the
  // HTTP layer sends only the one it is given.
  support::TempDir tmp;
  support::LocalServer srv;
  // Written by the handler on the server's side and read by the test afterwards, hence atomic. The
  // route answers normally whatever the header says, so a wrong name fails the last check and not
  // the download.
  std::atomic<bool> named{false};
  srv.server().Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    named = req.get_header_value("User-Agent") == "tavrin-installer/1.0.0";
    res.set_content("x", "text/plain");
  });
  srv.start();

  Downloaded o = download(srv.url("/"), tmp / "file");
  ASSERT_TRUE(o.err.ok()) << o.err.message();
  EXPECT_TRUE(named);
}

TEST(DownloadFile, CreatesTheFileWithMode0666LessTheUmask) {
  support::TempDir tmp;
  support::LocalServer srv;
  srv.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("x", "text/plain");
  });
  srv.start();

  // The umask belongs to the whole process, so it is changed only after the directory and the
  // server are set up. The Defer puts it back even when an ASSERT leaves the test early; otherwise
  // later tests would create files with the wrong mode.
  mode_t old = ::umask(027);
  platform::Defer restore([&] { ::umask(old); });
  Downloaded o = download(srv.url("/"), tmp / "file");
  ASSERT_TRUE(o.err.ok()) << o.err.message();
  struct stat st;
  ASSERT_EQ(::stat((tmp / "file").c_str(), &st), 0);
  // 0666 with the bits of 027 cleared is 0640. The mask 0777 drops the file type bits that st_mode
  // also carries.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Only 200 counts as an answer with the file. 204 and 206 are success codes too, but the first
// brings no content and the second only a part, so they are refused like 404 and 500.
TEST(DownloadFile, LeavesTheDestinationUntouchedForAnyStatusButOk) {
  support::LocalServer srv;
  srv.server().Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("error page", "text/html");
  });
  srv.start();

  for (int status : {404, 500, 204, 206}) {
    SCOPED_TRACE(status);
    support::TempDir tmp;
    support::writeFile(tmp / "kept", "keep me");
    Downloaded o = download(srv.url("/status/" + std::to_string(status)), tmp / "kept");
    EXPECT_EQ(o.err.message(), "HTTP " + std::to_string(status));
    // Unchanged content shows that the status is judged before the destination is opened for
    // writing, since opening it would truncate it. The second download checks the same rule for a
    // path that does not exist yet.
    EXPECT_EQ(support::readFile(tmp / "kept"), "keep me");

    o = download(srv.url("/status/" + std::to_string(status)), tmp / "new");
    EXPECT_EQ(o.err.message(), "HTTP " + std::to_string(status));
    EXPECT_FALSE(support::exists(tmp / "new"));
    EXPECT_THAT(o.out, testing::Not(HasSubstr("下载完成")));
  }
}

TEST(DownloadFile, FailsWhenTheBodyEndsBeforeItsDeclaredLength) {
  support::TempDir tmp;
  support::LocalServer srv;
  srv.server().Get("/short", [](const httplib::Request&, httplib::Response& res) {
    // Declares 1000 bytes, writes 10 and returns false, which makes the server drop the
    // connection. Without the check against the declared length, the 10 bytes would pass for a
    // complete file.
    res.set_content_provider(1000, "application/octet-stream",
                             [](size_t, size_t, httplib::DataSink& sink) {
                               sink.write("0123456789", 10);
                               return false;  // hang up early
                             });
  });
  srv.start();

  Downloaded o = download(srv.url("/short"), tmp / "file");
  // Only the prefix is compared, because the rest is the transport's own wording of the broken
  // connection.
  EXPECT_THAT(o.err.message(), testing::StartsWith("Get \"" + srv.url("/short") + "\": "));
  EXPECT_THAT(o.out, testing::Not(HasSubstr("下载完成")));
  // The opening message ends in a line feed itself, so this also requires that a progress print
  // came after it.
  EXPECT_FALSE(o.out.ends_with("\n")) << "no line feed after a progress print on failure";
}

TEST(DownloadFile, ReportsFileErrorsWithTheSystemsReason) {
  support::TempDir tmp;
  support::LocalServer srv;
  srv.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100000, 'x'), "application/octet-stream");
  });
  srv.start();

  // The two cases fail at different steps. The missing directory fails when the file is opened;
  // /dev/full opens normally and then refuses the data with ENOSPC, so the message names "write"
  // instead of "open".
  Downloaded missingDir = download(srv.url("/"), tmp / "missing/file");
  EXPECT_EQ(missingDir.err.message(),
            "open " + (tmp / "missing/file") + ": No such file or directory");

  Downloaded full = download(srv.url("/"), "/dev/full");
  EXPECT_EQ(full.err.message(), "write /dev/full: No space left on device");
}

TEST(DownloadFile, GivesUpOnAServerThatStopsSending) {
  // Declared before the server, so it outlives the handler that waits on it.
  support::Gate gate;
  support::TempDir tmp;
  support::LocalServer srv;
  srv.server().Get("/stuck", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100000, "application/octet-stream",
                             [&](size_t, size_t, httplib::DataSink& sink) {
                               sink.write("some bytes", 10);
                               gate.wait();
                               return false;
                             });
  });
  srv.start();
  // Locals are destroyed in reverse order, so this opens the gate before the server is torn down,
  // also when an ASSERT returns early. Without it the handler would still be blocked in wait() at
  // that point.
  platform::Defer release([&] { gate.release(); });

  support::DownloadSetup opts = hermetic();
  // Long enough for the first bytes to arrive on a loaded machine.
  opts.stallLimit = 1000ms;
  Downloaded o = download(srv.url("/stuck"), tmp / "file", opts);
  EXPECT_EQ(o.err.message(), "下载停滞: 1 秒内未收到任何数据");
  // What arrived stays: the server writes its bytes straight after the
  // headers, and the stall is counted from the last byte received.
  ASSERT_TRUE(support::exists(tmp / "file")) << "nothing is removed";
  EXPECT_EQ(support::readFile(tmp / "file"), "some bytes") << "nothing that arrived is lost";
}

// An error page's body is of no use to the download, so the status in the headers must be enough
// to end it.
TEST(DownloadFile, RejectsAnErrorStatusWithoutWaitingForItsBody) {
  support::Gate gate;
  std::atomic<bool> bodyEnded{false};
  support::TempDir tmp;
  support::LocalServer srv;
  srv.server().Get("/gone", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content_provider(100, "text/plain", [&](size_t, size_t, httplib::DataSink&) {
      gate.wait();
      bodyEnded = true;
      return false;
    });
  });
  srv.start();
  platform::Defer release([&] { gate.release(); });

  // The body is held back until the download has returned: only an answer
  // judged by its headers returns while the body is still to come.
  support::DownloadSetup opts = hermetic();
  // Much longer than the answer takes, so that the result comes from the status and is not mixed
  // up with a stall, as it could be with the one-second limit of the test above.
  opts.stallLimit = 60s;
  Downloaded o = download(srv.url("/gone"), tmp / "file", opts);
  EXPECT_FALSE(bodyEnded) << "the download waited for the body";
  EXPECT_EQ(o.err.message(), "HTTP 404");
  EXPECT_FALSE(support::exists(tmp / "file"));
}

TEST(DownloadFile, FollowsARedirectToAnotherServer) {
  support::TempDir tmp;
  // The target is declared and started first: the redirecting handler asks it for its address, so
  // it must be running before a request comes in and must outlive the first server.
  support::LocalServer target;
  target.server().Get("/real", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("the archive", "application/octet-stream");
  });
  target.start();
  support::LocalServer first;
  first.server().Get("/latest", [&](const httplib::Request&, httplib::Response& res) {
    // The redirect has a body of its own. The final comparison shows that none of it reaches the
    // file.
    res.set_content("moved", "text/plain");
    res.set_redirect(target.url("/real"), 302);
  });
  first.start();

  Downloaded o = download(first.url("/latest"), tmp / "file");
  ASSERT_TRUE(o.err.ok()) << o.err.message();
  EXPECT_EQ(support::readFile(tmp / "file"), "the archive");
}

// Covers the choice between percentage and running total with exact byte counts. 62915 is the
// first count that reaches 2% of 3145728: 6291500 / 3145728 is just over 2, while 62914 still
// gives 1. 1101005 bytes lie just above 1.05 MB and so round up to 1.1.
TEST(ProgressPrint, PrintsEachWholePercentageOnceOrTheRunningTotal) {
  struct Case {
    const char* name;
    int64_t written;
    // The declared length; -1 stands for none, and 0 is treated the same way.
    int64_t total;
    // The percentage of the previous print, or -1 before the first, so that even 0% counts as new.
    int lastPercent;
    // No value means that nothing is to be printed for this piece; `percent` is then not compared.
    std::optional<std::string> text;
    // What the caller passes as lastPercent next time. The rows that print a running total expect
    // it back unchanged, as in the one that passes 100 and gets 100.
    int percent;
  } cases[] = {
      {"first piece always prints", 32768, 3145728, -1, "\r  [INFO] 下载进度: 1% (0.0/3.0 MB)", 1},
      {"same whole percentage prints nothing", 47185, 3145728, 1, std::nullopt, 1},
      {"next percentage prints", 62915, 3145728, 1, "\r  [INFO] 下载进度: 2% (0.1/3.0 MB)", 2},
      {"a jump over several percentages prints once", 3000000, 3145728, 2,
       "\r  [INFO] 下载进度: 95% (2.9/3.0 MB)", 95},
      {"the last byte reads 100", 3145728, 3145728, 99, "\r  [INFO] 下载进度: 100% (3.0/3.0 MB)",
       100},
      {"a tiny first piece reads 0", 1, 3145728, -1, "\r  [INFO] 下载进度: 0% (0.0/3.0 MB)", 0},
      {"a count past the declared length reads as a running total, never above 100 %", 4194304,
       3145728, 100, "\r  [INFO] 已下载: 4.0 MB", 100},
      {"without a length every piece prints", 524288, -1, -1, "\r  [INFO] 已下载: 0.5 MB", -1},
      {"without a length, again", 524288, -1, -1, "\r  [INFO] 已下载: 0.5 MB", -1},
      {"a declared length of 0 counts as none", 10, 0, -1, "\r  [INFO] 已下载: 0.0 MB", -1},
      {"rounding to one decimal", 1101005, -1, -1, "\r  [INFO] 已下载: 1.1 MB", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<downloader::ProgressPrint> p =
        downloader::progressPrint(c.written, c.total, c.lastPercent);
    // An ASSERT, because the lines below dereference both optionals and need them to agree.
    ASSERT_EQ(p.has_value(), c.text.has_value());
    if (p) {
      EXPECT_EQ(p->text, *c.text);
      EXPECT_EQ(p->percent, c.percent);
    }
  }
}

// The limit is cut down to whole seconds, not rounded, and never shown as less than 1: 2999 ms
// reads 2, while 999 ms and 0 ms both read 1. The first row takes its limit from default options
// and so pins the built-in 120 seconds as well.
TEST(StallText, NamesTheStallLimitInWholeSeconds) {
  struct Case {
    std::chrono::milliseconds limit;
    const char* want;
  } cases[] = {
      {downloader::DownloadOptions().stallLimit, "下载停滞: 120 秒内未收到任何数据"},
      {1000ms, "下载停滞: 1 秒内未收到任何数据"},
      {61s, "下载停滞: 61 秒内未收到任何数据"},
      {2999ms, "下载停滞: 2 秒内未收到任何数据"},
      {999ms, "下载停滞: 1 秒内未收到任何数据"},
      {0ms, "下载停滞: 1 秒内未收到任何数据"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit.count());
    EXPECT_EQ(downloader::stallText(c.limit), c.want);
  }
}

// The same whole-second rule as for the stall text, applied to a server that does not answer at
// all: 2999 ms reads 2 and 200 ms reads 1. The first row pins the default of 30 seconds.
TEST(AnswerText, NamesTheAnswerLimitInWholeSeconds) {
  struct Case {
    std::chrono::milliseconds limit;
    const char* want;
  } cases[] = {
      {downloader::DownloadOptions().answerLimit, "服务器无响应: 30 秒内未收到应答"},
      {2999ms, "服务器无响应: 2 秒内未收到应答"},
      {200ms, "服务器无响应: 1 秒内未收到应答"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit.count());
    EXPECT_EQ(downloader::answerText(c.limit), c.want);
  }
}

TEST(DownloadFile, ComputesTheDigestOfWhatItWroteAsTheBytesArrive) {
  support::LocalServer srv;
  // The extra 17 bytes leave the last 64-byte SHA-256 block incomplete, so the padding of a
  // partial block is covered as well as a long input.
  const std::string big = pattern(3 * 1048576 + 17);
  srv.server().Get("/empty", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("", "application/octet-stream");
  });
  srv.server().Get("/abc", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("abc", "application/octet-stream");
  });
  srv.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  srv.server().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream", [&, sent = size_t{0}](size_t, httplib::DataSink& sink) mutable {
          if (sent == big.size()) {
            sink.done();
            return true;
          }
          // Pieces of 99991 bytes do not line up with 64-byte blocks, so the hash has to carry
          // leftovers from one piece to the next. The body takes 31 full pieces and a last one of
          // 46024 bytes.
          size_t n = std::min<size_t>(99991, big.size() - sent);
          sink.write(big.data() + sent, n);
          sent += n;
          return true;
        });
  });
  srv.start();

  struct Case {
    const char* path;
    std::string digest;
  } cases[] = {
      {"/empty", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"/abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"/big", ""},
      {"/chunked", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    support::TempDir tmp;
    std::expected<std::string, platform::Error> digest;
    std::string out = support::captureStdout([&] {
      // Repeats the helper's setup without retries, because here the returned digest is the thing
      // under test.
      support::DownloadSetup once = hermetic();
      once.retryWaits = {};
      digest = downloader::downloadFile({srv.url(c.path)}, tmp / "file", once.env, once);
    });
    ASSERT_TRUE(digest) << digest.error().message();
    // The digest is computed during the download; hashing the finished file separately shows that
    // it describes the bytes on disk. The short bodies are also compared with fixed values, which
    // do not depend on the helper.
    EXPECT_EQ(*digest, support::sha256OfFile(tmp / "file"));
    if (!c.digest.empty()) {
      EXPECT_EQ(*digest, c.digest);
    }
  }
}

// The limit has to hold in two places: against the declared length, before a file is made, and
// against the count of received bytes when no length is given.
TEST(DownloadFile, RefusesMoreDataThanTheLimitAndWritesNothingPastIt) {
  const int64_t kLimit = 1 << 20;
  support::LocalServer srv;
  const std::string piece = pattern(65536);
  // Never signals an end, so the body goes on until the client breaks off. A download that ignored
  // the limit would not finish by itself.
  auto endless = [&](size_t, httplib::DataSink& sink) {
    sink.write(piece.data(), piece.size());
    return true;
  };
  srv.server().Get("/endless-chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", endless);
  });
  srv.server().Get("/endless-until-close", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider("application/octet-stream", endless);
  });
  srv.server().Get(R"(/declared/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    size_t length = std::stoul(req.matches[1]);
    res.set_content_provider(length, "application/octet-stream",
                             [&, length](size_t offset, size_t, httplib::DataSink& sink) {
                               // Cuts the last write down to the declared length. A length of
                               // 1048577 takes sixteen full pieces and then a single byte.
                               size_t n = std::min(piece.size(), length - offset);
                               sink.write(piece.data(), n);
                               return true;
                             });
  });
  // Declares a length and hangs up after its first piece.
  srv.server().Get(R"(/cut/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content_provider(std::stoul(req.matches[1]), "application/octet-stream",
                             [&](size_t, size_t, httplib::DataSink& sink) {
                               sink.write(piece.data(), piece.size());
                               return false;
                             });
  });
  srv.start();

  // Both figures read 1.0 MB although the declared length is one byte larger, because the
  // difference disappears in rounding to one decimal.
  const std::string declaredTooBig = "文件过大: 服务器声明 1.0 MB, 超过上限 1.0 MB";
  struct Case {
    const char* name;
    std::string path;
    int64_t limit;
    std::string error;  // "" = success
  } cases[] = {
      {"an endless chunked body", "/endless-chunked", kLimit,
       "文件过大: 已收到的数据超过上限 1.0 MB"},
      {"an endless body without length", "/endless-until-close", kLimit,
       "文件过大: 已收到的数据超过上限 1.0 MB"},
      {"a declared length one byte past the limit", "/declared/" + std::to_string(kLimit + 1),
       kLimit, declaredTooBig},
      {"a declared length of exactly the limit", "/declared/" + std::to_string(kLimit), kLimit, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir tmp;
    support::DownloadSetup opts = hermetic();
    opts.maxBytes = c.limit;
    Downloaded o = download(srv.url(c.path), tmp / "file", opts);
    EXPECT_EQ(o.err.message(), c.error);
    // A refusal by declared length happens on the headers alone, so no file may exist. In the
    // other rows a file may have been written, up to and including the limit but not beyond it.
    if (c.error.starts_with("文件过大: 服务器声明")) {
      EXPECT_FALSE(support::exists(tmp / "file")) << "refused before the file was made";
    } else {
      EXPECT_LE(static_cast<int64_t>(support::readFile(tmp / "file").size()), c.limit);
    }
  }

  // Options that leave the limit alone hold the built-in one: a declared
  // 256 MiB is taken (and then cut short), one byte more is refused.
  struct Default {
    int64_t declared;
    // 256 << 20 is 268435456 bytes. The two rows sit on either side of the comparison, so a length
    // equal to the limit must still be accepted.
    bool taken;
  } defaults[] = {{int64_t{256} << 20, true}, {(int64_t{256} << 20) + 1, false}};
  for (const Default& d : defaults) {
    SCOPED_TRACE(d.declared);
    support::TempDir tmp;
    const std::string url = srv.url("/cut/" + std::to_string(d.declared));
    Downloaded o = download(url, tmp / "file");
    if (d.taken) {
      // The broken connection is the expected error here: it shows that the length itself was
      // accepted, without sending 256 MiB.
      EXPECT_THAT(o.err.message(), testing::StartsWith("Get \"" + url + "\": "));
      // Compared inside EXPECT_TRUE so that a failure does not print two 64 KiB strings.
      EXPECT_TRUE(support::readFile(tmp / "file") == piece) << "the first piece is not kept";
    } else {
      EXPECT_EQ(o.err.message(), "文件过大: 服务器声明 256.0 MB, 超过上限 256.0 MB");
      EXPECT_FALSE(support::exists(tmp / "file")) << "refused before the file was made";
    }
  }
}
