#pragma once

// What a download does after a failure, in one place: what is tried again,
// sent to the other source, taken as complete, or final. The loops that
// download (one connection, or the parts of one split over many) only
// apply it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/error.h"

namespace downloader {

// What broke an attempt, or one part of an attempt split over connections.
enum class Fault {
  // No answer, or an answer cut short: name lookups, connections, the
  // answer and stall limits, a body that broke off, a TLS handshake that
  // failed for any reason but the certificate.
  NoAnswer,
  // A certificate that does not verify: the same one comes back.
  Certificate,
  // A proxy that wants credentials (407, to the tunnel or as the answer):
  // it answers every try the same way, whatever the source.
  ProxyAuth,
  // What the request asks for cannot be done: a bad address or redirect,
  // too many redirects, any other error of the HTTP layer.
  Request,
  // An answer with a status that is not taken (Failure::status).
  Status,
  // An answer that does not fit the request: a partial one from another
  // byte or of another total, or a whole file of another length where a
  // part was asked for.
  Mismatch,
  // An answer that sent more than its own range, or than the file's length.
  Overrun,
  // An answer that ended before the end of what it was to bring.
  Short,
  // More than the size bound, declared or received.
  TooBig,
  // The file cannot be created, written or read back.
  Local,
  // Another version of the file answered a part of an attempt that split
  // (another ETag or Last-Modified than the first answer's): what was
  // written mixes two files, and the next attempt starts from byte 0.
  Changed,
};

// One failure: what it says, and what the policy weighs.
struct Failure {
  platform::Error error;  // the text the warnings and the caller show
  Fault fault = Fault::NoAnswer;
  long status = 0;  // for Fault::Status
  // For a 416: N of its "Content-Range: bytes */N".
  std::optional<int64_t> unsatisfiedTotal;
  // Bytes the file held from its start when the request was made (it asked
  // for the rest), and its length as an earlier answer declared it (-1 when
  // none did).
  int64_t have = 0;
  int64_t knownTotal = -1;
  // The answer to a request for one part of an attempt that split: its 416
  // does not say that the file is whole.
  bool part = false;
  // Retries of this source made already.
  size_t retriesMade = 0;
};

// The step a failure calls for.
struct NextStep {
  enum Kind {
    // The same address again after `wait`, asking only for what is missing.
    Retry,
    // The next source, from the beginning; without one, the failure is the
    // download's.
    OtherSource,
    // Nothing is missing: what the file holds is all there is, and its
    // digest decides whether it is the file.
    Complete,
    // Elsewhere it would end the same: the failure is the download's.
    GiveUp,
  };
  Kind kind = GiveUp;
  std::chrono::milliseconds wait{0};  // before a Retry

  bool operator==(const NextStep&) const = default;
};

// The step after `f`, with `waits` the pauses before the first, second, ...
// retry (as many retries as pauses):
//   - a 416 "bytes */N" to a request from byte N > 0, N being all an
//     earlier answer declared (if one did), is Complete; never for a part;
//   - 403 and 404 (the source lacks the file) go to the other source;
//   - no answer, a 5xx status, an answer that does not fit, overruns or
//     ends short, another version of the file are retried while pauses are
//     left, then go to the other source;
//   - everything else gives up: a certificate, a proxy's 407, any other
//     status, the size bound, a request that cannot be made, the local file.
NextStep nextStep(const Failure& f, std::span<const std::chrono::milliseconds> waits);

}  // namespace downloader
