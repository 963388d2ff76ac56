/*
 * Takes apart the values of HTTP Content-Range headers. Both parsers first pass through bytesSpec,
 * which strips the unit, and then hand each number to readCount. Any piece that does not fit makes
 * the whole result empty, so callers never get a half-filled range.
 */
#include "platform/content_range.h"

#include <strings.h>

#include "platform/numbers.h"
#include "platform/text.h"

namespace platform {
namespace {

// A decimal number that makes up all of `s`, without sign.
std::optional<int64_t> readCount(std::string_view s) {
  // The first character must be a digit, so "-5" or "+5" is refused before parseInt is asked.
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  IntParse p = parseInt(s);
  if (p.status != IntParse::Status::Ok) return std::nullopt;
  return p.value;
}

// What follows "bytes " at the start of `value`, blanks trimmed; nothing for
// another unit.
std::optional<std::string_view> bytesSpec(std::string_view value) {
  value = trimBlanks(value);
  // The size is checked first because a string_view need not end in a NUL.
  if (value.size() < 6 || ::strncasecmp(value.data(), "bytes ", 6) != 0) return std::nullopt;
  return trimBlanks(value.substr(6));
}

}  // namespace

std::optional<ContentRange> parseContentRange(std::string_view header) {
  std::optional<std::string_view> bytes = bytesSpec(header);
  if (!bytes) return std::nullopt;
  std::string_view value = *bytes;
  size_t dash = value.find('-');
  size_t slash = value.find('/');
  // A dash after the slash would make the length below wrap around. In "100-199/1000" the dash is
  // at 3 and the slash at 7, so the last byte is the 3 characters from 4.
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash)
    return std::nullopt;
  std::optional<int64_t> first = readCount(value.substr(0, dash));
  std::optional<int64_t> last = readCount(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange r{.first = *first, .last = *last, .total = -1};
  std::string_view total = value.substr(slash + 1);
  if (total != "*") {
    std::optional<int64_t> t = readCount(total);
    // Positions count from 0, so last 199 needs a total of at least 200.
    if (!t || *t <= *last) return std::nullopt;
    r.total = *t;
  }
  return r;
}

std::optional<int64_t> parseUnsatisfiedRange(std::string_view value) {
  std::optional<std::string_view> bytes = bytesSpec(value);
  if (!bytes || !bytes->starts_with("*/")) return std::nullopt;
  return readCount(bytes->substr(2));
}

}  // namespace platform
