/*
 * Checks installer::downloadFile against HTTP servers run inside the test, comparing the file it
 * leaves, the error it returns and the text it prints. A test registers its handlers on a
 * LocalServer, starts it and calls download, which hands back the error and the captured console
 * text as one Outcome; progressPrints and scanWhole then take the progress lines apart. Objects
 * that a handler refers to are declared before its server, so they outlive it. Where a handler
 * blocks on a Gate, a Defer declared after the server opens the gate before the server is
 * destroyed.
 */
#include "installer/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "platform/scope.h"
#include "platform/text.h"
#include "support/harness.h"
#include "support/servers.h"
#include "ui/colors.h"

using testing::HasSubstr;
using namespace std::chrono_literals;

namespace {

// Both proxy variables name a port from closedPort, so a request sent through a proxy fails
// instead of leaving the machine. The tests reach their LocalServer with these same options, so
// its address must be one that bypasses the proxy.
installer::DownloadOptions hermetic() {
  std::string closed = "http://127.0.0.1:" + std::to_string(support::closedPort());
  return {.env = support::fixedEnv({{"HTTPS_PROXY", closed}, {"HTTP_PROXY", closed}})};
}

struct Outcome {
  platform::Error err;
  std::string out;  // everything printed
};

// The default options are built anew for a call that passes none. Captures must not overlap: gtest
// allows one stdout capture at a time, so this returns with the capture already ended.
Outcome download(const std::string& url, const std::string& dest,
                 installer::DownloadOptions opts = hermetic()) {
  testing::internal::CaptureStdout();
  platform::Error err = installer::downloadFile(url, dest, opts);
  return {err, testing::internal::GetCapturedStdout()};
}

// The texts printed after each "\r", in order.
std::vector<std::string> progressPrints(const std::string& out) {
  // For "start\n\r 1%\r 2%\ndone\n" the result is " 1%" and " 2%". Text that does not follow a
  // "\r", here "start" and "done", is left out, and output without any "\r" gives an empty vector.
  std::vector<std::string> prints;
  size_t pos = out.find('\r');
  while (pos != std::string::npos) {
    size_t next = out.find_first_of("\r\n", pos + 1);
    // With "\r" at 4 and the next break at 10 this takes the 5 characters at 5 to 9. When no break
    // follows, npos is passed on as the length and takes the rest.
    prints.push_back(out.substr(pos + 1, next == std::string::npos ? next : next - pos - 1));
    // Searches from just behind this "\r" and not from the break, so it also steps over a "\n" and
    // the plain text after it.
    pos = out.find('\r', pos + 1);
  }
  return prints;
}

// Whether sscanf matches all of `text` with `format`, which ends in "%n".
template <typename... Args>
bool scanWhole(const std::string& text, const char* format, Args*... args) {
  // Stays -1 when sscanf stops before it reaches "%n", and so cannot equal the text's length.
  int used = -1;
  // "%n" does not add to sscanf's return value, so a full match returns just the number of args.
  // The comparison of used with the size then refuses text left over behind the match.
  return std::sscanf(text.c_str(), format, args..., &used) == sizeof...(Args) &&
         used == static_cast<int>(text.size());
}

// Bytes that tell their position better than a plain repeat: i * 7 runs through all 26 letters,
// and i / 251 shifts the run by one letter after each 251 bytes. Index 0 gives 'a', 1 gives 'h'
// and 251 gives 'q', where the unshifted run would give 'p'. The whole repeats after 251 * 26 =
// 6526 bytes.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

}  // namespace

TEST(DownloadFile, PrintsEachPercentageOnceForADeclaredLength) {
  support::TempDir tmp;
  // 3 * 1048576 bytes must be shown as 3.0 MB, which settles that an MB here is 1048576 bytes;
  // counted in millions it would read 3.1.
  const std::string body = pattern(3 * 1048576);
  support::LocalServer srv;
  srv.server().Get("/node.tar.xz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  srv.start();

  Outcome o = download(srv.url("/node.tar.xz"), tmp / "node.tar.xz");
  ASSERT_TRUE(o.err.ok()) << o.err.message();
  EXPECT_EQ(support::readFile(tmp / "node.tar.xz"), body);

  EXPECT_TRUE(o.out.starts_with(ui::Info("正在下载...") + "\n")) << o.out;
  std::vector<std::string> prints = progressPrints(o.out);
  ASSERT_FALSE(prints.empty());
  // Starts below zero so that a first print of 0% passes the strict comparison.
  int last = -1;
  for (const std::string& p : prints) {
    int percent = -1;
    double mb = -1;
    ASSERT_TRUE(scanWhole(p, "  [INFO] 下载进度: %d%% (%lf/3.0 MB)%n", &percent, &mb)) << p;
    // sscanf is lenient: it takes "07" for 7 and lets a blank in the format match no blank at all.
    // Building the text again from the numbers read pins the exact spelling.
    EXPECT_EQ(p, "  [INFO] 下载进度: " + std::to_string(percent) + "% (" +
                     platform::formatFixed1(mb) + "/3.0 MB)");
    EXPECT_GT(percent, last) << "a percentage is never printed twice";
    last = percent;
  }
  EXPECT_EQ(prints.back(), "  [INFO] 下载进度: 100% (3.0/3.0 MB)");
  // The progress line is closed by one line feed before the final message, which would otherwise
  // be appended to it.
  EXPECT_TRUE(o.out.ends_with("(3.0/3.0 MB)\n" + ui::Info("下载完成 (3.0 MB)") + "\n")) << o.out;
}

TEST(DownloadFile, PrintsTheRunningTotalAfterEveryPieceWithoutALength) {
  const size_t kPiece = 100000;
  const int kPieces = 5;
  support::LocalServer srv;
  srv.server().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&, sent = 0](size_t, httplib::DataSink& sink) mutable {
                                       // Calls 0 to 4 each write a piece and the sixth ends the
                                       // body. The counter belongs to the provider made for this
                                       // request, so another request starts from 0 again.
                                       if (sent++ == kPieces) {
                                         sink.done();
                                       } else {
                                         sink.write(pattern(kPiece).data(), kPiece);
                                       }
                                       return true;
                                     });
  });
  // Without a length and without chunks the client learns the end of the body from the closing
  // connection.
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
    Outcome o = download(srv.url(path), tmp / "file");
    ASSERT_TRUE(o.err.ok()) << o.err.message();
    EXPECT_EQ(support::readFile(tmp / "file").size(), kPiece * kPieces);

    std::vector<std::string> prints = progressPrints(o.out);
    ASSERT_FALSE(prints.empty());
    double lastMB = 0;
    for (const std::string& p : prints) {
      double mb = -1;
      ASSERT_TRUE(scanWhole(p, "  [INFO] 已下载: %lf MB%n", &mb)) << p;
      EXPECT_EQ(p, "  [INFO] 已下载: " + platform::formatFixed1(mb) + " MB");
      // Equal values are allowed here: one piece may arrive in several reads, and totals less than
      // 0.1 MB apart can round to the same text.
      EXPECT_GE(mb, lastMB);
      lastMB = mb;
    }
    EXPECT_EQ(prints.back(), "  [INFO] 已下载: 0.5 MB");  // 500000 bytes
    EXPECT_TRUE(o.out.ends_with("0.5 MB\n" + ui::Info("下载完成 (0.5 MB)") + "\n")) << o.out;
  }
}

TEST(DownloadFile, CreatesAnEmptyFileForAnEmptyBody) {
  support::TempDir tmp;
  // The old content shows that an empty answer truncates an existing file and does not merely
  // leave it.
  support::writeFile(tmp / "file", "old content");
  support::LocalServer srv;
  srv.server().Get("/empty", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("", "application/octet-stream");
  });
  srv.start();

  Outcome o = download(srv.url("/empty"), tmp / "file");
  ASSERT_TRUE(o.err.ok()) << o.err.message();
  EXPECT_TRUE(support::exists(tmp / "file"));
  EXPECT_EQ(support::readFile(tmp / "file"), "");
  // No "\r" appears since no data came, yet the line feed that closes the progress line is
  // printed, hence the blank line.
  EXPECT_EQ(o.out, ui::Info("正在下载...") + "\n\n" + ui::Info("下载完成 (0.0 MB)") + "\n");
}

TEST(DownloadFile, CreatesTheFileWithMode0666LessTheUmask) {
  support::TempDir tmp;
  support::LocalServer srv;
  srv.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("x", "text/plain");
  });
  srv.start();

  // 0666 & ~027 is 0640. The umask belongs to the whole process, so the Defer puts it back even
  // when an assertion ends the test early.
  mode_t old = ::umask(027);
  platform::Defer restore([&] { ::umask(old); });
  Outcome o = download(srv.url("/"), tmp / "file");
  ASSERT_TRUE(o.err.ok()) << o.err.message();
  struct stat st;
  ASSERT_EQ(::stat((tmp / "file").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(DownloadFile, LeavesTheDestinationUntouchedForAnyStatusButOk) {
  support::LocalServer srv;
  srv.server().Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("error page", "text/html");
  });
  srv.start();

  // 204 and 206 are successes in HTTP, but the download accepts neither: 206 would bring just a
  // part of the file.
  for (int status : {404, 500, 204, 206}) {
    SCOPED_TRACE(status);
    support::TempDir tmp;
    support::writeFile(tmp / "kept", "keep me");
    Outcome o = download(srv.url("/status/" + std::to_string(status)), tmp / "kept");
    EXPECT_EQ(o.err.message(), "HTTP " + std::to_string(status));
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
    // Declares 1000 bytes and sends 10; returning false makes httplib drop the connection.
    res.set_content_provider(1000, "application/octet-stream",
                             [](size_t, size_t, httplib::DataSink& sink) {
                               sink.write("0123456789", 10);
                               return false;  // hang up early
                             });
  });
  srv.start();

  Outcome o = download(srv.url("/short"), tmp / "file");
  // Only the start is compared, as the rest is the transport's own wording.
  EXPECT_THAT(o.err.message(), testing::StartsWith("Get \"" + srv.url("/short") + "\": "));
  EXPECT_THAT(o.out, testing::Not(HasSubstr("下载完成")));
  EXPECT_FALSE(o.out.ends_with("\n")) << "no line feed after a progress print on failure";
}

TEST(DownloadFile, ReportsFileErrorsWithTheSystemsReason) {
  support::TempDir tmp;
  support::LocalServer srv;
  srv.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100000, 'x'), "application/octet-stream");
  });
  srv.start();

  Outcome missingDir = download(srv.url("/"), tmp / "missing/file");
  EXPECT_EQ(missingDir.err.message(),
            "open " + (tmp / "missing/file") + ": No such file or directory");

  // On Linux /dev/full opens normally and refuses writes with ENOSPC, so this reaches the write
  // error and not the open error.
  Outcome full = download(srv.url("/"), "/dev/full");
  EXPECT_EQ(full.err.message(), "write /dev/full: No space left on device");
}

TEST(DownloadFile, GivesUpOnAServerThatStopsSending) {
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
  // Runs before srv is destroyed, also after a failed assertion, so the handler is not left
  // blocked in gate.wait().
  platform::Defer release([&] { gate.release(); });

  installer::DownloadOptions opts = hermetic();
  // Long enough for the first bytes to arrive on a loaded machine.
  opts.stallLimit = 2s;
  Outcome o = download(srv.url("/stuck"), tmp / "file", opts);
  // The text says 120 although this run's limit is 2 s: the number does not follow stallLimit.
  EXPECT_EQ(o.err.message(), "下载停滞: 120 秒内未收到任何数据");
  // What arrived stays (on a loaded machine the bytes may come after the
  // limit has run out, so only their start is certain).
  ASSERT_TRUE(support::exists(tmp / "file")) << "nothing is removed";
  EXPECT_TRUE(std::string("some bytes").starts_with(support::readFile(tmp / "file")));
}

TEST(DownloadFile, RejectsAnErrorStatusWithoutWaitingForItsBody) {
  support::Gate gate;
  // Written on a server thread and read by the test, hence atomic.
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
  installer::DownloadOptions opts = hermetic();
  opts.stallLimit = 60s;
  Outcome o = download(srv.url("/gone"), tmp / "file", opts);
  EXPECT_FALSE(bodyEnded) << "the download waited for the body";
  EXPECT_EQ(o.err.message(), "HTTP 404");
  EXPECT_FALSE(support::exists(tmp / "file"));
}

TEST(DownloadFile, FollowsARedirectToAnotherServer) {
  support::TempDir tmp;
  support::LocalServer target;
  target.server().Get("/real", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("the archive", "application/octet-stream");
  });
  // Started before the first server, whose handler asks for this server's URL when a request
  // arrives.
  target.start();
  support::LocalServer first;
  first.server().Get("/latest", [&](const httplib::Request&, httplib::Response& res) {
    // The redirect has a body of its own, which must not end up in the file.
    res.set_content("moved", "text/plain");
    res.set_redirect(target.url("/real"), 302);
  });
  first.start();

  Outcome o = download(first.url("/latest"), tmp / "file");
  ASSERT_TRUE(o.err.ok()) << o.err.message();
  EXPECT_EQ(support::readFile(tmp / "file"), "the archive");
}
