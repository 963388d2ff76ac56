#pragma once

// What the download tests share: bodies whose bytes tell their place, their
// digests, and a download through every source with its output kept.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "download/attempt.h"
#include "platform/env.h"
#include "platform/error.h"

namespace support {

// `n` bytes of letters that repeat with a period no chunk size shares, so a
// byte in the wrong place changes the digest.
std::string pattern(size_t n);

// The SHA-256 of `data` in lower-case hex.
std::string sha256Of(std::string_view data);

// The SHA-256 of a file as lower-case hex; a file that cannot be read is a
// test failure and gives "".
std::string sha256OfFile(const std::string& path);

// A download's options and the environment it reads its proxy and
// certificate variables in.
struct DownloadSetup : downloader::DownloadOptions {
  platform::Environment env;
};

// A download kept on this machine: proxies at a closed loopback port (test
// servers on loopback are reached directly), the certificate authority in
// `caFile` trusted when given, and retries that do not wait.
DownloadSetup hermetic(const std::string& caFile = "");

// The printed lines, a progress line being everything between two line ends
// (its prints joined by "\r"); an unterminated last line is kept.
std::vector<std::string> lines(const std::string& out);

// The warnings among lines(out), without their "[WARN]" start.
std::vector<std::string> warnings(const std::string& out);

// What downloader::downloadFile returned, and everything it printed.
struct Outcome {
  std::expected<std::string, platform::Error> digest;
  std::string out;
  std::string error() const { return digest ? "" : digest.error().message(); }
};

Outcome fetch(const std::vector<std::string>& sources, const std::string& dest,
              const DownloadSetup& setup);

}  // namespace support
