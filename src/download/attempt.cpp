#include "download/attempt.h"

#include <algorithm>
#include <utility>

#include "download/parts.h"
#include "download/request.h"
#include "platform/files.h"
#include "platform/numbers.h"
#include "platform/output.h"
#include "ui/colors.h"

namespace downloader {
namespace {

// How much of the file hashWritten reads back at a time.
constexpr int64_t kReadBackChunk = 65536;

std::string megabytes(int64_t bytes) {
  return platform::formatFixed1(static_cast<double>(bytes) / 1048576.0);
}

std::string limitText(int64_t maxBytes) { return megabytes(maxBytes) + " MB"; }

platform::Error declaredTooBig(int64_t declared, int64_t maxBytes) {
  return platform::Error::fail("文件过大: 服务器声明 " + megabytes(declared) + " MB, 超过上限 " +
                               limitText(maxBytes));
}

// `limit` in whole seconds, rounded down, at least 1.
std::string wholeSeconds(std::chrono::milliseconds limit) {
  return std::to_string(std::max<std::chrono::seconds::rep>(
      std::chrono::duration_cast<std::chrono::seconds>(limit).count(), 1));
}

}  // namespace

std::string stallText(std::chrono::milliseconds limit) {
  return "下载停滞: " + wholeSeconds(limit) + " 秒内未收到任何数据";
}

std::string answerText(std::chrono::milliseconds limit) {
  return "服务器无响应: " + wholeSeconds(limit) + " 秒内未收到应答";
}

std::optional<ProgressPrint> progressPrint(int64_t written, int64_t total, int lastPercent) {
  // A count past the total would read as more than 100 %: the total was
  // wrong, and only the running total is true.
  if (total <= 0 || written > total)
    return ProgressPrint{"\r  [INFO] 已下载: " + megabytes(written) + " MB", lastPercent};
  int percent = static_cast<int>(written * 100 / total);
  if (percent == lastPercent) return std::nullopt;
  return ProgressPrint{"\r  [INFO] 下载进度: " + std::to_string(percent) + "% (" +
                           megabytes(written) + "/" + megabytes(total) + " MB)",
                       percent};
}

void announceDownload() { platform::printLine(ui::Info("正在下载...")); }

void warnRetry(size_t retry, size_t retries, const platform::Error& why) {
  platform::printLine(ui::Warn("下载中断，正在重试 (" + std::to_string(retry + 1) + "/" +
                               std::to_string(retries) + "): " + why.message()));
}

Download::Download(std::string dest, platform::Environment env, DownloadOptions opts)
    : dest_(std::move(dest)), env_(std::move(env)), opts_(std::move(opts)) {
  sha_.emplace();
}

void Download::startOver() {
  hashed_ = 0;
  received_ = 0;
  totalSize_ = -1;
  rangeEnd_ = -1;
  lastPercent_ = -1;
  sha_.emplace();
  // The file stays open; the next accepted answer truncates it.
}

void Download::endProgressLine() {
  if (!progressOpen_) return;
  platform::writeOut("\n");
  progressOpen_ = false;
}

std::optional<Failure> Download::accept(const platform::HttpResponse& r, int64_t from) {
  if (from > 0 && r.status == 206) {
    const std::optional<platform::ContentRange>& range = r.contentRange;
    if (!range || range->first != from ||
        (totalSize_ >= 0 && range->total >= 0 && range->total != totalSize_)) {
      return mismatchFailure(from, range);
    }
    int64_t total = range->total;
    if (total < 0 && r.contentLength >= 0) total = from + r.contentLength;
    if (total > opts_.maxBytes)
      return Failure{.error = declaredTooBig(total, opts_.maxBytes), .fault = Fault::TooBig};
    if (totalSize_ < 0) totalSize_ = total;
    lastPercent_ = -1;
    rangeEnd_ = range->last + 1;
    rangeText_ = rangeText(range);
    return std::nullopt;
  }
  if (r.status != 200) {
    Failure f = statusFailure(r);
    f.have = from;
    f.knownTotal = totalSize_;
    return f;
  }
  if (r.contentLength > opts_.maxBytes)
    return Failure{.error = declaredTooBig(r.contentLength, opts_.maxBytes),
                   .fault = Fault::TooBig};
  // A whole body: the file starts over, whatever an earlier attempt left.
  std::expected<platform::Fd, platform::Error> fd = platform::createTruncate(dest_, 0666);
  if (!fd) return Failure{.error = fd.error(), .fault = Fault::Local};
  file_ = std::move(*fd);
  startOver();
  totalSize_ = r.contentLength;
  return std::nullopt;
}

void Download::holdsAll() {
  totalSize_ = hashed_;
  lastPercent_ = -1;
  showProgress();
}

std::optional<Failure> Download::overrun() const {
  if (rangeEnd_ >= 0 && (totalSize_ < 0 || rangeEnd_ <= totalSize_)) {
    return overrunFailure(rangeText_);
  }
  return Failure{.error = platform::Error::fail("应答数据超过文件总长 " +
                                                std::to_string(totalSize_) + " 字节"),
                 .fault = Fault::Overrun};
}

void Download::showProgress() {
  if (std::optional<ProgressPrint> p = progressPrint(received_, totalSize_, lastPercent_)) {
    platform::writeOut(p->text);
    progressOpen_ = true;
    lastPercent_ = p->percent;
  }
}

std::optional<Failure> Download::take(std::string_view chunk) {
  // The file ends where the answer's range ends, and never past the whole
  // that is known: bytes beyond belong to nothing, and what came before them
  // stays for the next attempt.
  int64_t end = rangeEnd_;
  if (totalSize_ >= 0 && (end < 0 || totalSize_ < end)) end = totalSize_;
  const bool over = end >= 0 && hashed_ + static_cast<int64_t>(chunk.size()) > end;
  if (over) chunk = chunk.substr(0, static_cast<size_t>(end - hashed_));
  if (hashed_ + static_cast<int64_t>(chunk.size()) > opts_.maxBytes)
    return Failure{.error = platform::Error::fail("文件过大: 已收到的数据超过上限 " +
                                                  limitText(opts_.maxBytes)),
                   .fault = Fault::TooBig};
  // At the prefix's end, not the descriptor's position: an attempt that
  // split may have left the prefix past where its first connection wrote.
  if (platform::Error e = platform::writeAllAt(file_.get(), chunk, hashed_, dest_))
    return Failure{.error = e, .fault = Fault::Local};
  sha_->update(chunk);
  hashed_ += static_cast<int64_t>(chunk.size());
  received_ += static_cast<int64_t>(chunk.size());
  if (!chunk.empty()) showProgress();
  if (over) return overrun();
  return std::nullopt;
}

std::optional<Failure> Download::writeAt(int64_t at, std::string_view piece) {
  if (platform::Error e = platform::writeAllAt(file_.get(), piece, at, dest_))
    return Failure{.error = e, .fault = Fault::Local};
  if (at == hashed_) {
    sha_->update(piece);
    hashed_ += static_cast<int64_t>(piece.size());
  }
  received_ += static_cast<int64_t>(piece.size());
  showProgress();
  return std::nullopt;
}

std::optional<Failure> Download::hashWritten(int64_t end) {
  while (hashed_ < end) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(end - hashed_, kReadBackChunk));
    if (platform::Error e = platform::readAt(file_.get(), hashed_, n, readBack_, dest_))
      return Failure{.error = e, .fault = Fault::Local};
    if (readBack_.empty()) {
      // Every byte is written, yet the file reads back short.
      return Failure{
          .error = platform::Error::fail("read " + dest_ + ": file shorter than written"),
          .fault = Fault::Local};
    }
    sha_->update(readBack_);
    hashed_ += static_cast<int64_t>(readBack_.size());
  }
  return std::nullopt;
}

std::optional<Failure> Download::attempt(const std::string& url) {
  const int64_t from = hashed_;
  // What an earlier attempt's connections wrote past the prefix is fetched
  // again.
  received_ = hashed_;
  std::optional<Failure> refused;
  platform::HttpRequest req =
      downloadRequest(url, env_, opts_, from > 0 ? std::optional<int64_t>(from) : std::nullopt);
  // The status and the declared length decide before `dest` is touched.
  req.onResponse = [&](const platform::HttpResponse& r) -> platform::Error {
    refused = accept(r, from);
    return refused ? refused->error : platform::Error();
  };
  req.onBody = [&](std::string_view chunk) -> platform::Error {
    refused = take(chunk);
    return refused ? refused->error : platform::Error();
  };

  if (url != capUrl_) {
    capUrl_ = url;
    connections_ = opts_.split.maxConnections;
  }
  // The request runs on one connection unless the rest is split off.
  Parts parts(*this, opts_.split, connections_);
  std::expected<platform::HttpResponse, platform::HttpError> r = parts.first(std::move(req));
  if (parts.split()) {
    std::optional<Failure> f = parts.rest();
    connections_ = parts.connections();
    if (f && f->fault == Fault::Changed) {
      // What was written mixes two versions: the next attempt takes the
      // file whole, on one connection.
      startOver();
      connections_ = 1;
    }
    return f;
  }
  if (!r) {
    if (r.error().kind() == platform::HttpFailure::Caller && refused) return refused;
    return exchangeFailure(r.error());
  }
  // A partial answer may end before the end of the file; what is missing is
  // asked for again.
  if (totalSize_ >= 0 && hashed_ < totalSize_) {
    return shortFailure(hashed_, totalSize_);
  }
  return std::nullopt;
}

std::expected<std::string, platform::Error> Download::finish() {
  file_.reset();
  platform::writeOut("\n");
  progressOpen_ = false;
  platform::printLine(ui::Info("下载完成 (" + megabytes(hashed_) + " MB)"));
  std::string digest = sha_->hexDigest();
  if (digest.empty())
    return std::unexpected(platform::Error::fail("sha256 " + dest_ + ": digest failed"));
  return digest;
}

}  // namespace downloader
