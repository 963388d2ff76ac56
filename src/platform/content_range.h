#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The part of a whole that a 206 answer carries, from its Content-Range
// header: bytes `first` to `last`, both included, of `total` bytes (-1 when
// the server wrote "*").
struct ContentRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t total = -1;
  bool operator==(const ContentRange&) const = default;
};

// Reads a Content-Range value such as "bytes 100-199/1000" or
// "bytes 100-199/*"; nothing for any other form (an unsatisfied range
// "bytes */1000", another unit, a last byte before the first, a last byte
// past the total, numbers that do not fit).
std::optional<ContentRange> parseContentRange(std::string_view value);

// Reads the Content-Range of a 416 answer, "bytes */1000": the whole is
// that many bytes, and the range asked for starts at or past its end.
// Nothing for any other form.
std::optional<int64_t> parseUnsatisfiedRange(std::string_view value);

}  // namespace platform
