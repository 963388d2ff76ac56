/*
 * Checks the decision nextStep makes from a Failure and a list of pauses, with no network or file
 * involved. Small builders make the Failure values, and a table pairs them with the NextStep
 * wanted: retry after a pause, go to the other source, treat the file as complete, or give up. A
 * second test passes an empty list of pauses to show which decisions depend on it.
 */
#include "download/retry_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using downloader::Failure;
using downloader::Fault;
using downloader::NextStep;
using namespace std::chrono_literals;

// The length of this list is also the number of retries allowed. retriesMade picks the entry: 0
// gives 1000 ms, 2 gives 4000 ms, and 3 is past the end, so the table expects the other source
// there.
const std::vector<std::chrono::milliseconds> kWaits = {1000ms, 2000ms, 4000ms};

// Turns a step into words for the failure message of the table test. The pause is printed for a
// retry alone, since the other kinds are told apart by name.
std::string stepName(const NextStep& s) {
  switch (s.kind) {
    case NextStep::Retry:
      return "retry after " + std::to_string(s.wait.count()) + " ms";
    case NextStep::OtherSource:
      return "other source";
    case NextStep::Complete:
      return "complete";
    case NextStep::GiveUp:
      return "give up";
  }
  // Reached when kind holds a value outside the cases above; without it the function would run off
  // its end with no value to return.
  return "?";
}

Failure status(long code) { return {.fault = Fault::Status, .status = code}; }

// A 416 "bytes */total" to a request from byte `have`.
Failure unsatisfied(int64_t have, int64_t total, int64_t known = -1) {
  // Designated initializers must follow the order in which Failure declares its members. A
  // knownTotal of -1 stands for no length declared earlier, so the row holding 100 of 100 can
  // still be complete, while a known 200 contradicts the answer and ends in giving up.
  return {.fault = Fault::Status,
          .status = 416,
          .unsatisfiedTotal = total,
          .have = have,
          .knownTotal = known};
}

// Takes the failure by value and hands back the changed copy, so builders nest:
// part(unsatisfied(100, 100)) is the same 416 that completes a whole file, yet is expected to give
// up once marked as a part.
Failure part(Failure f, size_t retriesMade = 0) {
  f.part = true;
  f.retriesMade = retriesMade;
  return f;
}

// Sets the count of retries already made, not the number of the attempt: after(f, 2) is a failure
// with one pause left to use.
Failure after(Failure f, size_t retriesMade) {
  f.retriesMade = retriesMade;
  return f;
}

TEST(RetryPolicy, DecidesEveryFailureOfOneConnectionOrOfOnePart) {
  const NextStep first{NextStep::Retry, 1000ms};
  const NextStep third{NextStep::Retry, 4000ms};
  const NextStep other{NextStep::OtherSource};
  const NextStep complete{NextStep::Complete};
  const NextStep giveUp{NextStep::GiveUp};
  struct Case {
    const char* name;
    Failure failure;
    NextStep want;
  } cases[] = {
      // What may pass is retried with the pause of its turn, then the
      // other source is tried.
      {"no answer", {.fault = Fault::NoAnswer}, first},
      {"no answer, last retry", after({.fault = Fault::NoAnswer}, 2), third},
      {"no answer, out of retries", after({.fault = Fault::NoAnswer}, 3), other},
      {"500", status(500), first},
      {"503 out of retries", after(status(503), 3), other},
      {"599", status(599), first},
      {"a 206 from another byte", {.fault = Fault::Mismatch}, first},
      {"a 206 that overruns its range", {.fault = Fault::Overrun}, first},
      {"an answer cut short of its length", {.fault = Fault::Short}, first},
      // A source that lacks the file: at once to the other one.
      {"403", status(403), other},
      {"404", status(404), other},
      // What would end the same anywhere.
      {"a proxy that answers 407", status(407), giveUp},
      {"a proxy that refuses the tunnel with 407", {.fault = Fault::ProxyAuth}, giveUp},
      {"a certificate", {.fault = Fault::Certificate}, giveUp},
      {"a request that cannot be made", {.fault = Fault::Request}, giveUp},
      {"400", status(400), giveUp},
      {"401", status(401), giveUp},
      {"600", status(600), giveUp},
      {"over the size bound", {.fault = Fault::TooBig}, giveUp},
      {"the local file", {.fault = Fault::Local}, giveUp},
      // 416: the file may already be whole.
      {"416 bytes */N with N held", unsatisfied(100, 100), complete},
      {"416 bytes */N with N held and declared", unsatisfied(100, 100, 100), complete},
      {"416 bytes */N after another length was declared", unsatisfied(100, 100, 200), giveUp},
      {"416 bytes */M, not what is held", unsatisfied(100, 200), giveUp},
      {"416 with nothing held", unsatisfied(0, 0), giveUp},
      {"416 without bytes */N", status(416), giveUp},
      // The failure of an attempt that split is weighed the same, but a
      // part's 416 says nothing of the whole file.
      {"a part with no answer", part({.fault = Fault::NoAnswer}), first},
      {"a part's 206 that overruns, last retry", part({.fault = Fault::Overrun}, 2), third},
      {"a part out of retries", part({.fault = Fault::Short}, 3), other},
      {"a part answered 403", part(status(403)), other},
      {"a part answered 404", part(status(404)), other},
      {"a part answered 407", part(status(407)), giveUp},
      {"a part's 416 is never the whole file", part(unsatisfied(100, 100)), giveUp},
      {"a part that cannot write", part({.fault = Fault::Local}), giveUp},
      // Another version of the file answered a part: the file is taken
      // again from its start.
      {"another version of the file", part({.fault = Fault::Changed}), first},
      {"another version, last retry", part({.fault = Fault::Changed}, 2), third},
      {"another version, out of retries", part({.fault = Fault::Changed}, 3), other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same three pauses serve all rows, so a row's result varies with its Failure alone.
    const NextStep got = downloader::nextStep(c.failure, kWaits);
    EXPECT_EQ(got, c.want) << stepName(got) << ", want " << stepName(c.want);
  }
}

TEST(RetryPolicy, WithoutPausesNothingIsRetried) {
  // A single connection, a server error and a part are all failures that kWaits would retry. With
  // no pauses the first failure already counts as out of retries.
  for (Failure f :
       {Failure{.fault = Fault::NoAnswer}, status(502), part({.fault = Fault::Short})}) {
    EXPECT_EQ(downloader::nextStep(f, {}), NextStep{NextStep::OtherSource});
  }
  // Completion does not use up a retry: 7 bytes held of a total of 7 is a finished file even when
  // no pause is left.
  EXPECT_EQ(downloader::nextStep(unsatisfied(7, 7), {}), NextStep{NextStep::Complete});
}

}  // namespace
