/*
 * Fetches a URL into a file over HTTP, hashing and counting the bytes as they arrive. Both
 * downloadFile forms end in downloadFileSha256, which hands httpRequest two callbacks: one judges
 * the response and opens the destination, the other takes the body piece by piece. They share the
 * descriptor, hash, byte count and last printed percentage through locals captured by reference,
 * so those must outlive the request.
 */
#include "installer/download.h"

#include <errno.h>

#include "platform/files.h"
#include "platform/output.h"
#include "platform/scope.h"
#include "platform/sha256.h"
#include "platform/text.h"
#include "ui/colors.h"

namespace installer {
namespace {

constexpr std::string_view kStalled = "下载停滞: 120 秒内未收到任何数据";

std::string megabytes(int64_t bytes) {
  // Divides by 1024 * 1024, so 1572864 bytes come out as 1.5.
  return platform::formatFixed1(static_cast<double>(bytes) / 1048576.0);
}

std::string limitText(int64_t maxBytes) { return megabytes(maxBytes) + " MB"; }

}  // namespace

std::optional<ProgressPrint> progressPrint(int64_t written, int64_t total, int lastPercent) {
  if (total <= 0)
    return ProgressPrint{"\r  [INFO] 已下载: " + megabytes(written) + " MB", lastPercent};
  // Integer division rounds down: 1999 of 2000 bytes is 199900 / 2000 = 99, so 100 appears only
  // once the declared length has arrived.
  int percent = static_cast<int>(written * 100 / total);
  if (percent == lastPercent) return std::nullopt;
  return ProgressPrint{"\r  [INFO] 下载进度: " + std::to_string(percent) + "% (" +
                           megabytes(written) + "/" + megabytes(total) + " MB)",
                       percent};
}

void announceDownload() { platform::printLine(ui::Info("正在下载...")); }

platform::Error downloadFile(const std::string& url, const std::string& dest) {
  return downloadFile(url, dest, DownloadOptions());
}

platform::Error downloadFile(const std::string& url, const std::string& dest,
                             const DownloadOptions& opts) {
  std::expected<std::string, platform::Error> r = downloadFileSha256(url, dest, opts);
  return r ? platform::Error() : r.error();
}

std::expected<std::string, platform::Error> downloadFileSha256(const std::string& url,
                                                               const std::string& dest,
                                                               const DownloadOptions& opts) {
  announceDownload();

  platform::Fd file;
  platform::Sha256 sha;
  int64_t totalSize = -1;
  int64_t written = 0;
  // No real percentage equals -1, so the first piece prints even at 0%.
  int lastPercent = -1;
  platform::HttpRequest req{
      .method = platform::HttpMethod::Get,
      .url = url,
      .stallLimit = opts.stallLimit,
      .stallError = platform::Error::fail(std::string(kStalled)),
      .env = opts.env,
  };
  // The status and the declared length decide before `dest` is touched.
  req.onResponse = [&](const platform::HttpResponse& r) -> platform::Error {
    if (r.status != 200) return platform::Error::fail("HTTP " + std::to_string(r.status));
    if (r.contentLength > opts.maxBytes)
      return platform::Error::fail("文件过大: 服务器声明 " + megabytes(r.contentLength) +
                                   " MB, 超过上限 " + limitText(opts.maxBytes));
    std::expected<platform::Fd, platform::Error> fd = platform::createTruncate(dest, 0666);
    if (!fd) return fd.error();
    file = std::move(*fd);
    totalSize = r.contentLength;
    return {};
  };
  req.onBody = [&](std::string_view chunk) -> platform::Error {
    // Tested before the write, so the file never grows past the limit. With a limit of 100 and 95
    // written, a piece of 5 passes and one of 6 fails.
    if (written + static_cast<int64_t>(chunk.size()) > opts.maxBytes)
      return platform::Error::fail("文件过大: 已收到的数据超过上限 " + limitText(opts.maxBytes));
    if (platform::Error e = platform::writeAll(file.get(), chunk, dest)) return e;
    // Hashed only after the write succeeded, so digest and count cover the same bytes as the file.
    sha.update(chunk);
    written += static_cast<int64_t>(chunk.size());
    if (std::optional<ProgressPrint> p = progressPrint(written, totalSize, lastPercent)) {
      platform::writeOut(p->text);
      lastPercent = p->percent;
    }
    return {};
  };

  std::expected<platform::HttpResponse, platform::Error> r = platform::httpRequest(req);
  if (!r) return std::unexpected(r.error());
  file.reset();
  // Progress texts start with "\r" and carry no newline; this one keeps the closing message off
  // their line.
  platform::writeOut("\n");
  platform::printLine(ui::Info("下载完成 (" + megabytes(written) + " MB)"));
  std::string digest = sha.hexDigest();
  // An empty digest becomes an error, so a caller that gets a value can compare it as it is.
  if (digest.empty())
    return std::unexpected(platform::Error::fail("sha256 " + dest + ": digest failed"));
  return digest;
}

}  // namespace installer
