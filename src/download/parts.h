#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "download/attempt.h"
#include "download/request.h"
#include "download/split.h"
#include "platform/http.h"
#include "platform/http_multi.h"

namespace downloader {

// One attempt of a Download on one connection that, when connectionsFor
// says so, shares the rest of the file out to more connections at once,
// all driven from one loop. Every part asks the address the first answer
// came from for its own range, with If-Range naming the first answer's
// version, and writes at its offsets; whichever connection brings a byte
// first keeps it.
//
// The extra connections are optional. A part refused in any way (a status,
// a refused connection or tunnel, a reset, a time limit) or answered with
// the whole file or another range is closed without a word, its range goes
// back to the connections that work, and no more run at once from then on
// than were working then. A part answered with another version of the file
// fails the attempt as Changed. The attempt fails only when no connection
// is left to bring what is missing, with the first connection's failure
// when it has one.
//
// A connection that is done takes, in this order: a range no connection
// brings any more; the second half of the largest open range (stealFrom);
// the rest of the slowest part beside it (raceFor). A connection whose
// bytes are no longer needed is closed. The digest is computed in the
// file's order through the Download's hashed prefix.
class Parts {
 public:
  using Result = std::expected<platform::HttpResponse, platform::HttpError>;

  // `connections` caps the connections, the first included, below the
  // rule's own maximum.
  Parts(Download& d, const SplitRule& rule, int connections);
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;

  // Performs the first connection's request (which asks for the file from
  // where the download stands on, as httpRequest would), splitting the rest
  // off as soon as the rule says so. Returns when that request ends.
  Result first(platform::HttpRequest req);

  // Whether the rest was split off during first().
  bool split() const { return !ranges_.empty(); }

  // After first() has split: the attempt's end once every byte is written
  // and hashed (empty), or the failure that ends it.
  std::optional<Failure> rest();

  // How many connections this source takes at once, as far as this attempt
  // found out.
  int connections() const { return cap_; }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // Bytes begin to end (excluded) of the file, of which begin to next are
  // written. The ranges always share the whole file out between them.
  struct Range {
    size_t stolenFrom = kNone;  // the range this one was cut from
    int64_t begin = 0;
    int64_t next = 0;
    int64_t end = 0;
  };
  // One connection, the range it brings and its answer.
  struct Conn {
    size_t range = kNone;            // kNone while it brings nothing
    platform::HttpMulti::Id id = 0;  // 0 while no exchange runs
    bool alive = true;               // false once refused: never used again
    bool closing = false;            // to be stopped after this turn
    int64_t pos = 0;                 // the file offset of the answer's next byte
    int64_t answerEnd = -1;          // where the answer's own range ends
    std::string answerRange;
    // Why its answer is given up: a failure, or nothing for one that is
    // only closed (the whole file, another range).
    std::optional<Failure> refused;
    bool declined = false;
  };

  int64_t total() const { return d_.total(); }
  // Shares the rest out once the first connection's rate says so.
  void maybeSplit();
  // After each turn of the loop: closes the connections that are no longer
  // needed, gives work to those that are idle, and fails the attempt when
  // no connection is left to bring what is missing.
  void afterTurn();
  // Gives idle connection `ci` the next work there is and starts it.
  void assign(size_t ci);
  void launch(size_t ci, int64_t from, int64_t last);
  platform::Error answered(size_t ci, const platform::HttpResponse& r);
  platform::Error body(size_t ci, std::string_view chunk);
  // Whether connection `ci`, whose answer has reached `at`, goes on into the
  // range that begins there.
  bool entersRange(size_t ci, size_t range, int64_t at) const;
  // Whether connection `ci`'s answer runs on past what is written from
  // `from` on, as the only way to a range that no connection brings.
  bool passesOn(size_t ci, int64_t from) const;
  // Marks the other connections that bring `range` for closing.
  void closeOthers(size_t range, size_t ci);
  // Stops connection `ci`'s exchange (after a turn of the loop).
  void stop(size_t ci);
  void ended(size_t ci, const Result& r);
  // Gives connection `ci` up; `why` is its failure, none for a declined one.
  void drop(size_t ci, std::optional<Failure> why);
  // Whether the answer of `r` is another version of the file than the
  // first answer's.
  bool otherVersion(const platform::HttpResponse& r) const;
  size_t connsOn(size_t range) const;
  size_t alive() const;
  void advanceHash();
  bool complete() const;

  Download& d_;
  SplitRule rule_;
  int cap_;
  platform::HttpMulti multi_;
  std::string url_;  // where the first answer came from
  bool rangesServed_ = false;
  // What part requests send in If-Range (partValidator of the first answer).
  Validator validator_;
  // Cleared when a part is answered with the whole file or another range:
  // no further part is asked for.
  bool partsServed_ = true;
  std::optional<Clock::time_point> firstByte_;
  // What the first connection brought over the last half look.
  RecentRate recent_;
  platform::HttpMulti::Id firstId_ = 0;
  int64_t firstEnd_ = -1;  // where the first answer's range ends
  std::optional<Result> firstResult_;
  std::vector<Range> ranges_;
  std::vector<Conn> conns_;
  // The first connection's failure, and the latest of any.
  std::optional<Failure> firstFailure_;
  std::optional<Failure> lastFailure_;
  std::optional<Failure> failed_;
};

}  // namespace downloader
