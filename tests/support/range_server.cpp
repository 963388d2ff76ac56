#include "support/range_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace support {

Plan steps(std::vector<Step> plan) {
  return [plan = std::move(plan)](const std::string&, int n) {
    return plan[std::min(static_cast<size_t>(n), plan.size() - 1)];
  };
}

RangeServer::RangeServer(std::string file, Plan plan, const TestCerts* tls)
    : RangeServer(std::move(file), RequestPlan([plan = std::move(plan)](const Request& r) {
                    return plan(r.path, r.n);
                  }),
                  tls) {}

RangeServer::RangeServer(std::string file, RequestPlan plan, const TestCerts* tls)
    : file_(std::move(file)), plan_(std::move(plan)), local_(tls) {
  // A small send buffer (accepted sockets inherit the listener's), so that
  // what a client leaves unread when it stops early is what was in flight,
  // not megabytes the kernel took ahead.
  local_.server().set_socket_options([](socket_t sock) {
    httplib::default_socket_options(sock);
    const int size = 64 * 1024;
    ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  });
  local_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    const int n = requests_++;
    // Counted until the answer's last byte is sent, or the client is gone.
    const int before = inFlight_++;
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto release = [this, done](bool) {
      if (!done->exchange(true)) --inFlight_;
    };
    {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back(
          {req.path, req.get_header_value("Range"), 0, req.get_header_value("If-Range")});
    }
    seenMore_.notify_all();
    const Step step = plan_({req.path, n, req.get_header_value("Range"), before});
    if (step.status != 200) {
      release(true);
      res.status = step.status;
      if (!step.location.empty()) res.set_header("Location", step.location);
      if (!step.contentRange.empty()) res.set_header("Content-Range", step.contentRange);
      if (!req.has_header("Range")) {
        res.set_content("error page", "text/plain");
        return;
      }
      // With a length the HTTP library would cut the page to the range
      // asked for and add a Content-Range of its own.
      res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        sink.write("error page", 10);
        sink.done();
        return true;
      });
      return;
    }
    if (step.acceptRanges) res.set_header("Accept-Ranges", "bytes");
    if (!step.etag.empty()) res.set_header("ETag", step.etag);
    if (!step.lastModified.empty()) res.set_header("Last-Modified", step.lastModified);
    auto data = step.content.empty() ? std::shared_ptr<const std::string>(&file_, [](auto*) {})
                                     : std::make_shared<const std::string>(step.content);
    const size_t end = step.cutAt >= 0 ? static_cast<size_t>(step.cutAt) : data->size();
    // Writes the file from `offset` in pieces and hangs up at the cut.
    auto send = [this, data, end, step, n, sent = int64_t{0}, held = false](
                    size_t offset, size_t limit, httplib::DataSink& sink) mutable {
      if (offset >= end) return false;
      if (step.holdAfter >= 0 && sent >= step.holdAfter && !held) {
        held = true;
        std::unique_lock<std::mutex> lock(mu_);
        seenMore_.wait_for(lock, std::chrono::seconds(10), [&] {
          return static_cast<int>(seen_.size()) >= step.holdUntilRequests;
        });
      }
      if (step.silentAfter >= 0 && sent >= step.silentAfter) {
        std::unique_lock<std::mutex> lock(mu_);
        seenMore_.wait_for(lock, std::chrono::minutes(5), [&] { return stopping_; });
        return false;
      }
      size_t len = std::min<size_t>({65536, end - offset, data->size() - offset, limit});
      for (int64_t cap : {step.holdAfter, step.silentAfter, step.trickleAfter}) {
        if (cap > sent) len = std::min<size_t>(len, static_cast<size_t>(cap - sent));
      }
      const bool trickling = step.trickleAfter >= 0 && sent >= step.trickleAfter;
      if (trickling) {
        std::unique_lock<std::mutex> lock(mu_);
        if (seenMore_.wait_for(lock, step.trickle, [&] { return stopping_; })) return false;
        len = 1;
      }
      if (!sink.write(data->data() + offset, len)) return false;
      sent += static_cast<int64_t>(len);
      bytesSent_ += static_cast<int64_t>(len);
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_[static_cast<size_t>(n)].sent += static_cast<int64_t>(len);
      }
      if (step.pace.count() > 0 && !trickling) std::this_thread::sleep_for(step.pace);
      return true;
    };
    // Without a length the HTTP library leaves the body alone; with one it
    // would cut it to the range asked for.
    auto chunked = [&](int status, size_t from) {
      res.status = status;
      res.set_chunked_content_provider(
          "application/octet-stream",
          [data, send, from, step](size_t offset, httplib::DataSink& sink) mutable {
            if (from + offset < data->size()) return send(from + offset, data->size(), sink);
            const size_t extra = from + offset - data->size();
            if (extra < static_cast<size_t>(step.overrun)) {
              const std::string junk(static_cast<size_t>(step.overrun) - extra, '!');
              return sink.write(junk.data(), junk.size());
            }
            if (step.noLastChunk) return false;
            sink.done();
            return true;
          },
          release);
    };
    if (step.rangeStart >= 0) {
      const int64_t size = static_cast<int64_t>(data->size());
      res.set_header(
          "Content-Range",
          "bytes " + std::to_string(step.rangeStart) + "-" +
              (step.unknownTotal ? std::to_string(size + step.overrun - 1) + "/*"
                                 : std::to_string(size - 1) + "/" + std::to_string(size)));
      chunked(206, static_cast<size_t>(step.rangeStart));
      return;
    }
    const std::string validator = step.etag.empty() ? step.lastModified : step.etag;
    const bool otherVersion = step.honourIfRange && req.has_header("If-Range") &&
                              req.get_header_value("If-Range") != validator;
    // The whole file, as a server that knows nothing of ranges sends it.
    if (step.noLength || (req.has_header("Range") && (step.ignoreRange || otherVersion))) {
      chunked(200, 0);
      return;
    }
    // With a length, the library answers a Range itself: 206, the
    // Content-Range, and the provider called from the range's start.
    res.set_content_provider(
        data->size(), "application/octet-stream",
        [send](size_t offset, size_t length, httplib::DataSink& sink) mutable {
          return send(offset, length, sink);
        },
        release);
  });
  local_.start();
}

RangeServer::~RangeServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  seenMore_.notify_all();
}

std::vector<RangeServer::Seen> RangeServer::seen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_;
}

}  // namespace support
