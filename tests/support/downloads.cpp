#include "support/downloads.h"

#include <gtest/gtest.h>

#include <fstream>

#include "download/sources.h"
#include "platform/sha256.h"
#include "support/scoped_env.h"

namespace support {

std::string pattern(size_t n) {
  std::string s(n, '\0');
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
  while (f.read(buf, sizeof buf) || f.gcount() > 0)
    sha.update(std::string_view(buf, static_cast<size_t>(f.gcount())));
  EXPECT_TRUE(f.eof() && !f.bad()) << "cannot read " << path;
  return f.eof() && !f.bad() ? sha.hexDigest() : "";
}

Outcome fetch(const std::vector<std::string>& sources, const std::string& dest,
              const downloader::DownloadOptions& opts) {
  Outcome o;
  o.out = captureStdout([&] { o.digest = downloader::downloadFromSources(sources, dest, opts); });
  return o;
}

}  // namespace support
