#pragma once

// Reading and writing numbers in text, independent of the locale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Result of reading a decimal integer: an optional "+" or "-" and one or
// more ASCII digits, nothing else.
struct IntParse {
  enum class Status { Ok, Invalid, OutOfRange };
  Status status = Status::Invalid;
  int64_t value = 0;  // clamped to the int64 limits when OutOfRange
};
IntParse parseInt(std::string_view s);

// A decimal floating-point number as printf-style readers accept it
// (optional sign, digits, point, exponent). "inf", "infinity" and "nan" in
// any letter case are read too, as strtod reads them: what such a value
// means is the caller's to decide, not a reason to call the text unreadable.
// Nothing else is accepted, the hexadecimal and "nan(...)" forms included.
std::optional<double> parseFloat(std::string_view s);

// printf("%.1f"), independent of the locale.
std::string formatFixed1(double v);

}  // namespace platform
