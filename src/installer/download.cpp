#include "installer/download.h"

#include <errno.h>

#include <cstdint>

#include "platform/files.h"
#include "platform/output.h"
#include "platform/scope.h"
#include "platform/text.h"
#include "ui/colors.h"

namespace installer {
namespace {

constexpr std::string_view kStalled = "下载停滞: 120 秒内未收到任何数据";

std::string megabytes(int64_t bytes) {
  return platform::formatFixed1(static_cast<double>(bytes) / 1048576.0);
}

// Where one download stands; lives for one call.
struct Progress {
  int64_t totalSize = -1;
  int64_t written = 0;
  int lastPercent = -1;

  // Prints the progress line after a chunk: with a declared length only when
  // the whole percentage moved, without one after every chunk.
  void print() {
    if (totalSize > 0) {
      int percent = static_cast<int>(written * 100 / totalSize);
      if (percent == lastPercent) return;
      lastPercent = percent;
      platform::writeOut("\r  [INFO] 下载进度: " + std::to_string(percent) + "% (" +
                         megabytes(written) + "/" + megabytes(totalSize) + " MB)");
    } else {
      platform::writeOut("\r  [INFO] 已下载: " + megabytes(written) + " MB");
    }
  }
};

}  // namespace

platform::Error downloadFile(const std::string& url, const std::string& dest) {
  return downloadFile(url, dest, DownloadOptions());
}

platform::Error downloadFile(const std::string& url, const std::string& dest,
                             const DownloadOptions& opts) {
  platform::printLine(ui::Info("正在下载..."));

  platform::Fd file;
  Progress progress;
  platform::HttpRequest req{
      .method = platform::HttpMethod::Get,
      .url = url,
      .stallLimit = opts.stallLimit,
      .stallError = platform::Error::fail(std::string(kStalled)),
      .env = opts.env,
  };
  // The status decides before `dest` is touched.
  req.onResponse = [&](const platform::HttpResponse& r) -> platform::Error {
    if (r.status != 200) return platform::Error::fail("HTTP " + std::to_string(r.status));
    std::expected<platform::Fd, platform::Error> fd = platform::createTruncate(dest, 0666);
    if (!fd) return fd.error();
    file = std::move(*fd);
    progress.totalSize = r.contentLength;
    return {};
  };
  req.onBody = [&](std::string_view chunk) -> platform::Error {
    if (platform::Error e = platform::writeAll(file.get(), chunk, dest)) return e;
    progress.written += static_cast<int64_t>(chunk.size());
    progress.print();
    return {};
  };

  std::expected<platform::HttpResponse, platform::Error> r = platform::httpRequest(req);
  if (!r) return r.error();
  file.reset();
  platform::writeOut("\n");
  platform::printLine(ui::Info("下载完成 (" + megabytes(progress.written) + " MB)"));
  return {};
}

}  // namespace installer
