#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "download/retry_policy.h"
#include "download/split.h"
#include "platform/error.h"
#include "platform/http.h"
#include "platform/scope.h"
#include "platform/sha256.h"

namespace downloader {

// The line every download starts with; for a caller whose own preparation
// of the download fails before the download itself can print it.
void announceDownload();

// The warning before retry `retry` (counted from 0) of `retries`, with why
// the attempt broke.
void warnRetry(size_t retry, size_t retries, const platform::Error& why);

// The most a download may bring: the Node.js archive is about 30 MB, and an
// endless body must not fill the (often memory-backed) temporary directory.
inline constexpr int64_t kMaxDownloadBytes = int64_t{256} << 20;

// The error of an attempt that received nothing for `limit`:
// "下载停滞: N 秒内未收到任何数据", N the limit in whole seconds. A limit that
// is not whole is rounded down, so the text never claims a longer wait than
// there was; one under a second still reads "1 秒", as no one counts in
// zero seconds.
std::string stallText(std::chrono::milliseconds limit);

// The error of an attempt whose answer did not begin within `limit`:
// "服务器无响应: N 秒内未收到应答", N in whole seconds as for stallText.
std::string answerText(std::chrono::milliseconds limit);

// How long an attempt waits for a byte of a body that has begun.
inline constexpr std::chrono::seconds kStallLimit{120};
// How long an attempt waits for the connection to a server or proxy to
// stand, and then for its answer's status line: a peer that takes the
// connection and says nothing costs this, not the stall limit.
inline constexpr std::chrono::seconds kAnswerLimit{30};

// What a download may take and how long it waits: its limits, its pauses
// and its split rule. The product's values are the defaults, which the
// installer's steps keep and tests shorten; the environment is no option
// but an argument of its own.
struct DownloadOptions {
  // An attempt fails when no byte arrives for this long.
  std::chrono::milliseconds stallLimit = kStallLimit;
  // An attempt fails when the connection (proxy and TLS handshakes
  // included) does not stand within this, or the status line does not come
  // within this of the request.
  std::chrono::milliseconds answerLimit = kAnswerLimit;
  // A declared length above this is refused before `dest` is touched; a body
  // without one is stopped once it grows past it. It bounds the whole file,
  // however many attempts bring it.
  int64_t maxBytes = kMaxDownloadBytes;
  // The pauses before the retries of downloadFile, one per retry:
  // an attempt is retried whole, whatever connections it ran on (an extra
  // connection that fails is no failure of the attempt and waits for no
  // pause).
  std::vector<std::chrono::milliseconds> retryWaits = {
      std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4)};
  // When an attempt's rest goes on over more connections (download/parts).
  SplitRule split;
};

// One file being downloaded, over as many attempts as it takes. The file is
// created at the first answer that is accepted, and what it holds, its
// running SHA-256 and the progress line carry from one attempt to the next.
class Download {
 public:
  // `env` is the whole environment the download reads its proxy and
  // certificate variables in (none of the process's own).
  Download(std::string dest, platform::Environment env, DownloadOptions opts);

  // One GET of `url`. With nothing written yet it takes a 200 answer from
  // the start; with N bytes written it asks for "bytes=N-" and continues
  // the file from a 206 answer whose range starts at N (and names the same
  // total, when one is known), or starts the file over from a 200 answer.
  // Any other answer fails the attempt before the file is touched (a 416
  // "bytes */N" too, which nextStep may find says the file is whole).
  // Nothing past the end of a 206 answer's range, or past a total that is
  // known, is written: such an answer fails the attempt (an Overrun) with
  // the bytes before it kept. Empty when the whole body has arrived.
  // Where the server serves ranges and the rate of that one connection says
  // the rest would take long, the rest is shared out to more connections at
  // once (see Parts), and the attempt ends when all of them have. As many
  // connections as worked at once are all that later attempts at the same
  // address open; after another version of the file answered a part, the
  // file starts over and the next attempt keeps to one connection.
  std::optional<Failure> attempt(const std::string& url);

  // Forgets what was written: the next attempt starts from the beginning.
  void startOver();

  // Takes what the file holds as all there is (nextStep found it Complete)
  // and shows it on the progress line.
  void holdsAll();

  // The bytes from the file's start on that are written and hashed: what an
  // attempt that ends now leaves for the next one to continue from.
  int64_t hashedPrefix() const { return hashed_; }

  // The file's length as the answers declared it; -1 while none did.
  int64_t total() const { return totalSize_; }

  // What the download was set up with.
  const DownloadOptions& options() const { return opts_; }
  const platform::Environment& env() const { return env_; }

  // Writes `piece` at byte `at` of the file, for one of the connections of
  // an attempt that split, and counts it as received on the progress line.
  // A piece that begins where the hashed prefix ends extends it.
  std::optional<Failure> writeAt(int64_t at, std::string_view piece);

  // Extends the hashed prefix to `end` by reading back what connections
  // wrote ahead of it; every byte up to `end` must be written.
  std::optional<Failure> hashWritten(int64_t end);

  // Ends a progress line that is still open, so another line can follow.
  void endProgressLine();

  // Ends the progress line, prints the closing line and closes the file;
  // returns the digest of the file's content.
  std::expected<std::string, platform::Error> finish();

 private:
  std::optional<Failure> accept(const platform::HttpResponse& r, int64_t from);
  std::optional<Failure> take(std::string_view chunk);
  // The failure of an answer that sent more than it may.
  std::optional<Failure> overrun() const;
  // Prints the progress line for what all connections have received.
  void showProgress();

  std::string dest_;
  platform::Environment env_;
  DownloadOptions opts_;
  platform::Fd file_;
  std::optional<platform::Sha256> sha_;
  int64_t totalSize_ = -1;
  // The end (exclusive) of the current 206 answer's range; -1 for a 200.
  int64_t rangeEnd_ = -1;
  std::string rangeText_;  // that range as the answer gave it
  // The bytes from the file's start on that are written and that sha_ holds.
  int64_t hashed_ = 0;
  // The bytes this attempt's connections have received and written, with
  // the hashed prefix it began from: what the progress line shows.
  int64_t received_ = 0;
  std::string readBack_;  // hashWritten's buffer
  // How many connections at once the source `capUrl_` takes, as far as its
  // attempts found out.
  std::string capUrl_;
  int connections_ = 0;
  int lastPercent_ = -1;
  bool progressOpen_ = false;
};

// One print of the progress line.
struct ProgressPrint {
  std::string text;  // what to write, starting with "\r"
  int percent;       // the percentage it shows; unchanged without a length
};

// What to print after a piece of the body: with a declared length (`total`
// above 0) only when the whole percentage differs from `lastPercent`,
// without one, or with a count past it, after every piece.
std::optional<ProgressPrint> progressPrint(int64_t written, int64_t total, int lastPercent);

}  // namespace downloader
