/*
 * Gives the download tests their bodies, expected digests and options, and runs a download while
 * capturing what it prints. A test usually serves a pattern, fetches it with the hermetic setup,
 * then compares the digest and filters the captured text through lines or warnings.
 */
#include "support/downloads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>

#include "download/sources.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "support/harness.h"
#include "support/scoped_env.h"
#include "support/servers.h"
#include "ui/colors.h"

using namespace std::chrono_literals;

namespace support {

std::string pattern(size_t n) {
  std::string s(n, '\0');
  // The i / 251 term shifts the 26-letter cycle by one in every block of 251 bytes: byte 251 is
  // (1757 + 1) % 26 = 16, 'q', where the plain cycle would give 'p'.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

std::string sha256Of(std::string_view data) {
  platform::Sha256 sha;
  sha.update(data);
  return sha.hexDigest();
}

std::string sha256OfFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  platform::Sha256 sha;
  char buf[65536];
  // The last read usually fails for being short yet still delivers bytes, so gcount decides: 70000
  // bytes come as 65536, then 4464 from a failed read.
  while (f.read(buf, sizeof buf) || f.gcount() > 0)
    sha.update(std::string_view(buf, static_cast<size_t>(f.gcount())));
  // A file that never opened also ends the loop, but without eof set, which tells it from an empty
  // file.
  EXPECT_TRUE(f.eof() && !f.bad()) << "cannot read " << path;
  return f.eof() && !f.bad() ? sha.hexDigest() : "";
}

DownloadSetup hermetic(const std::string& caFile) {
  const std::string closed = closedUrl();
  std::map<std::string, std::string> vars{{"HTTPS_PROXY", closed}, {"HTTP_PROXY", closed}};
  if (!caFile.empty()) vars["SSL_CERT_FILE"] = caFile;
  DownloadSetup setup;
  setup.env = fixedEnv(vars);
  setup.retryWaits = {0ms, 0ms, 0ms};
  return setup;
}

std::vector<std::string> lines(const std::string& out) {
  std::vector<std::string_view> split = platform::splitLines(out);
  // The empty piece after a last line end is no line of its own.
  if (split.back().empty()) split.pop_back();
  return {split.begin(), split.end()};
}

std::vector<std::string> warnings(const std::string& out) {
  // Taking the prefix from Warn itself keeps the match in step with how warnings are printed.
  const std::string warn = ui::Warn("");
  std::vector<std::string> found;
  for (const std::string& l : lines(out)) {
    if (l.starts_with(warn)) found.push_back(l.substr(warn.size()));
  }
  return found;
}

Outcome fetch(const std::vector<std::string>& sources, const std::string& dest,
              const DownloadSetup& setup) {
  Outcome o;
  o.out =
      captureStdout([&] { o.digest = downloader::downloadFile(sources, dest, setup.env, setup); });
  return o;
}

}  // namespace support
