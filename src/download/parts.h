#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "download/attempt.h"
#include "download/split.h"
#include "platform/http.h"
#include "platform/http_multi.h"

namespace downloader {

// One attempt of a Download on one connection that, when connectionsFor
// says so, shares the rest of the file out to more connections at once,
// all driven from one loop. The first connection keeps the start of the
// rest and goes on through the Download as a single one would; every other
// part asks the address the first answer came from for its own range and
// writes at its offsets. A part that fails is resumed on its own range as
// nextStep says (a warning line, the pause, at most as many retries as
// there are pauses); one that is done takes the second half of
// the largest range still open (stealFrom). The digest is computed in the
// file's order: the first connection hashes its bytes as they arrive, and
// after it the prefix that is complete is read back from the file as it
// grows. The progress line counts what all parts have written.
class Parts {
 public:
  using Result = std::expected<platform::HttpResponse, platform::HttpError>;

  Parts(Download& d, const SplitRule& rule);
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;

  // Performs the first connection's request (which asks for the file from
  // where the download stands on, as httpRequest would), splitting the rest off as soon
  // as the rule says so. Returns when that connection ends.
  Result first(platform::HttpRequest req);

  // Whether the rest was split off during first().
  bool split() const { return !ranges_.empty(); }

  // After first() has split: the attempt's end once every part is done,
  // given how the first connection ended. Empty when the whole file is
  // written and hashed; a part that may not be retried (nextStep) fails
  // the attempt with its own failure.
  std::optional<Download::Failed> rest(const Result& firstResult,
                                       const std::optional<Download::Failed>& firstRefused);

 private:
  using Clock = std::chrono::steady_clock;
  using Failed = Download::Failed;

  // Bytes begin to end (excluded) of the file, of which begin to next are
  // written. The ranges always share the whole file out between them.
  struct Range {
    int64_t begin = 0;
    int64_t next = 0;
    int64_t end = 0;
  };
  // One connection and the range it fills.
  struct Conn {
    size_t range = 0;
    platform::HttpMulti::Id id = 0;  // 0 while no exchange runs
    size_t retries = 0;              // of its current range
    std::optional<Clock::time_point> resumeAt;
    int64_t pos = 0;         // the file offset of the answer's next byte
    int64_t answerEnd = -1;  // where the answer's own range ends
    std::string answerRange;
    std::optional<Failed> refused;
  };

  int64_t total() const { return d_.total(); }
  // Shares the rest out once the first connection's rate says so.
  void maybeSplit();
  // Gives connection `ci` the second half of the largest open range of the
  // others and starts it, when one is worth it.
  void steal(size_t ci);
  void launch(size_t ci);
  platform::Error answered(size_t ci, const platform::HttpResponse& r);
  platform::Error body(size_t ci, std::string_view chunk);
  void ended(size_t ci, const Result& r);
  // Applies nextStep to a failure of connection `ci`'s part: a retry
  // resumes the part after its pause, anything else ends the attempt.
  void failPart(size_t ci, Failed f);
  void takeMore(size_t ci);
  void resumeDue();
  void advanceHash();
  bool complete() const;

  Download& d_;
  SplitRule rule_;
  platform::HttpMulti multi_;
  std::string url_;  // where the first answer came from
  bool rangesServed_ = false;
  bool steals_ = true;  // cleared when a part is answered with the whole file
  std::optional<Clock::time_point> firstByte_;
  // What the first connection brought over the last half look.
  RecentRate recent_;
  platform::HttpMulti::Id firstId_ = 0;
  std::vector<Range> ranges_;
  std::vector<Conn> conns_;
  std::optional<Failed> failed_;
};

}  // namespace downloader
