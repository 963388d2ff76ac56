#pragma once

// A loopback server of one file that can be told, request by request, to
// answer with an error, to hang up part-way or to ignore Range, so the
// downloader's retries and resumption can be watched from the server side.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/servers.h"

namespace support {

// What the server does with one request.
struct Step {
  int status = 200;          // anything else: that status with a short page
  int64_t cutAt = -1;        // hang up once the file's bytes up to here are sent
  bool ignoreRange = false;  // answer 200 with the whole file even to a Range
  bool noLength = false;     // send the whole file chunked, without a length
  int64_t rangeStart = -1;   // answer 206 from this byte, whatever was asked
  // With a status other than 200: its Content-Range, when not empty.
  std::string contentRange;
  // With rangeStart: this many more bytes after the file's end. The
  // Content-Range names the file's end as the range's end and the file's
  // length as the whole, or with unknownTotal names these bytes too and "*"
  // for the whole.
  int64_t overrun = 0;
  bool unknownTotal = false;
  // With noLength: hang up after the file's last byte instead of sending
  // the empty chunk that ends the body.
  bool noLastChunk = false;
  bool acceptRanges = false;  // say "Accept-Ranges: bytes" (with a 200 or 206)
  std::string location;       // with a status other than 200: its Location
  // Once this many bytes of the body are sent, wait (once) until the server
  // has seen `holdUntilRequests` requests (10 seconds at most).
  int64_t holdAfter = -1;
  int holdUntilRequests = 0;
  // A pause after each 64 KiB piece of the body: a client that stops
  // reading then finds at most a few pieces more in its way.
  std::chrono::milliseconds pace{0};
  // Sent with a 200 or 206 when not empty: the version of the file served.
  std::string etag;
  std::string lastModified;
  // A request with a Range and an If-Range that names another version than
  // `etag` (or `lastModified` when there is no ETag) gets the whole file
  // with 200, as a server that honours If-Range answers.
  bool honourIfRange = false;
  // Served instead of the server's file when not empty: another version.
  std::string content;
  // Once this many bytes of the body are sent, one byte per `trickle`.
  int64_t trickleAfter = -1;
  std::chrono::milliseconds trickle{0};
  // Once this many bytes of the body are sent, nothing more until the
  // server is stopped (or 5 minutes have passed).
  int64_t silentAfter = -1;
};

// A request as the plan sees it.
struct Request {
  std::string path;
  int n = 0;          // from 0, in the order requests came in
  std::string range;  // its Range header, "" when none
  // The requests whose answers were being sent when it came: a server that
  // allows so many per client at once can refuse the next.
  int inFlight = 0;
};

// The step for one request, judged by its Range too.
using RequestPlan = std::function<Step(const Request&)>;

// The step for request number `n` (from 0) to `path`.
using Plan = std::function<Step(const std::string& path, int n)>;

// The steps in order, the last one repeated for every later request.
Plan steps(std::vector<Step> plan);

// The same file at every path, over HTTPS with `tls`, else HTTP. A request
// with "Range: bytes=N-" gets 206 and the file from N on, with a
// Content-Range, unless its step says otherwise.
class RangeServer {
 public:
  RangeServer(std::string file, Plan plan, const TestCerts* tls = nullptr);
  RangeServer(std::string file, RequestPlan plan, const TestCerts* tls = nullptr);
  // Ends the answers that are held silent before the server stops.
  ~RangeServer();

  std::string url(std::string_view path) const { return local_.url(path); }
  int port() const { return local_.port(); }

  int requests() const { return requests_; }
  // Body bytes written to all connections.
  int64_t bytesSent() const { return bytesSent_; }
  // Each request's path and its Range header ("" when it had none).
  struct Seen {
    std::string path;
    std::string range;
    int64_t sent = 0;     // body bytes written for it
    std::string ifRange;  // its If-Range header, "" when none
  };
  std::vector<Seen> seen() const;

 private:
  std::string file_;
  RequestPlan plan_;
  std::atomic<int> requests_{0};
  std::atomic<int> inFlight_{0};
  bool stopping_ = false;  // under mu_
  std::condition_variable seenMore_;
  std::atomic<int64_t> bytesSent_{0};
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
  LocalServer local_;  // last: stopped before the fields its handler reads
};

}  // namespace support
