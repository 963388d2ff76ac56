#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/http.h"

namespace installer {

// Downloads `url` into `dest` with a progress line.
platform::Error downloadFile(const std::string& url, const std::string& dest);

// The line every download starts with; for a caller whose own preparation
// of the download fails before the download itself can print it.
void announceDownload();

// The most a download may bring: the Node.js archive is about 30 MB, and an
// endless body must not fill the (often memory-backed) temporary directory.
inline constexpr int64_t kMaxDownloadBytes = int64_t{256} << 20;

// What the plain downloadFile fixes, open to tests.
struct DownloadOptions {
  // The download fails when no byte arrives for this long.
  std::chrono::milliseconds stallLimit = std::chrono::seconds(120);
  // A declared length above this is refused before `dest` is touched; a body
  // without one is stopped once it grows past it.
  int64_t maxBytes = kMaxDownloadBytes;
  // Proxy and certificate variables; the process's environment when empty.
  platform::EnvLookup env;
};

platform::Error downloadFile(const std::string& url, const std::string& dest,
                             const DownloadOptions& opts);

// downloadFile that also returns the SHA-256 of what it wrote (64 lower-case
// hexadecimal digits), computed as the bytes go by: the file is never read
// back.
std::expected<std::string, platform::Error> downloadFileSha256(const std::string& url,
                                                               const std::string& dest,
                                                               const DownloadOptions& opts = {});

// One print of the progress line.
struct ProgressPrint {
  std::string text;  // what to write, starting with "\r"
  int percent;       // the percentage it shows; unchanged without a length
};

// What to print after a piece of the body: with a declared length (`total`
// above 0) only when the whole percentage differs from `lastPercent`,
// without one after every piece.
std::optional<ProgressPrint> progressPrint(int64_t written, int64_t total, int lastPercent);

}  // namespace installer
