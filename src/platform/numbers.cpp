#include "platform/numbers.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace platform {
namespace {

// For a finite decimal number text (no sign) that from_chars found out of
// range: the power of ten of its leading digit plus one, so > 0 means too
// large and <= 0 too small.
int64_t decimalMagnitude(std::string_view s) {
  size_t e = s.find_first_of("eE");
  std::string_view mantissa = s.substr(0, e);
  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    IntParse p = parseInt(s.substr(e + 1));
    // Clamped far beyond any double, so the sum below cannot overflow.
    exponent = std::clamp<int64_t>(p.value, -100000, 100000);
  }
  size_t point = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, point);
  size_t firstDigit = whole.find_first_not_of('0');
  if (firstDigit != std::string_view::npos) {
    return static_cast<int64_t>(whole.size() - firstDigit) + exponent;
  }
  std::string_view frac = point == std::string_view::npos ? "" : mantissa.substr(point + 1);
  size_t firstFrac = frac.find_first_not_of('0');
  if (firstFrac == std::string_view::npos) return std::numeric_limits<int64_t>::min();
  return exponent - static_cast<int64_t>(firstFrac);
}

// Removes one leading "+" or "-"; true for "-".
bool takeSign(std::string_view& s) {
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return false;
  const bool negative = s[0] == '-';
  s.remove_prefix(1);
  return negative;
}

}  // namespace

IntParse parseInt(std::string_view s) {
  IntParse r;
  const bool negative = takeSign(s);
  // from_chars would take a second sign or an empty text in its own way;
  // only ASCII digits may follow ours.
  if (s.empty()) return r;
  for (char c : s) {
    if (c < '0' || c > '9') return r;
  }
  // Read the magnitude as unsigned so that INT64_MIN still fits.
  uint64_t magnitude = 0;
  std::errc ec = std::from_chars(s.data(), s.data() + s.size(), magnitude).ec;
  constexpr uint64_t maxPositive = std::numeric_limits<int64_t>::max();
  bool tooBig =
      ec == std::errc::result_out_of_range || magnitude > maxPositive + (negative ? 1 : 0);
  if (tooBig) {
    r.status = IntParse::Status::OutOfRange;
    r.value = negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return r;
  }
  r.status = IntParse::Status::Ok;
  r.value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return r;
}

std::optional<double> parseFloat(std::string_view s) {
  const bool negative = takeSign(s);
  // from_chars takes its own "-" and the "nan(...)" form; neither belongs here.
  if (s.empty() || s[0] == '+' || s[0] == '-' || s.find('(') != std::string_view::npos) {
    return std::nullopt;
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too small rounds to zero, as the usual readers do; too large fails.
    if (decimalMagnitude(s) > 0) return std::nullopt;
    v = 0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

std::string formatFixed1(double v) {
  // to_chars with a precision formats as printf does in the C locale.
  char buf[400];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  if (ec != std::errc()) return {};
  return std::string(buf, ptr);
}

}  // namespace platform
