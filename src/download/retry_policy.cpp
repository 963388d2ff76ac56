#include "download/retry_policy.h"

namespace downloader {
namespace {

// Whether the file already holds all there is: the server says the whole is
// what was asked to be continued from, and nothing said otherwise before.
bool holdsWhole(const Failure& f) {
  return !f.part && f.have > 0 && f.status == 416 && f.unsatisfiedTotal == f.have &&
         (f.knownTotal < 0 || f.knownTotal == f.have);
}

// Whether trying the same address again may end otherwise.
bool passing(const Failure& f) {
  switch (f.fault) {
    case Fault::NoAnswer:
    case Fault::Mismatch:
    case Fault::Overrun:
    case Fault::Short:
    case Fault::Changed:
      return true;
    case Fault::Status:
      return f.status >= 500 && f.status <= 599;
    case Fault::Certificate:
    case Fault::ProxyAuth:
    case Fault::Request:
    case Fault::TooBig:
    case Fault::Local:
      return false;
  }
  return false;
}

}  // namespace

NextStep nextStep(const Failure& f, std::span<const std::chrono::milliseconds> waits) {
  if (f.fault == Fault::Status) {
    if (holdsWhole(f)) return {NextStep::Complete};
    if (f.status == 403 || f.status == 404) return {NextStep::OtherSource};
  }
  if (!passing(f)) return {NextStep::GiveUp};
  if (f.retriesMade < waits.size()) return {NextStep::Retry, waits[f.retriesMade]};
  return {NextStep::OtherSource};
}

}  // namespace downloader
