// Placeholder until the Unicode helpers land.
#include "platform/text.h"

namespace platform {
bool isSpace(int32_t) { return false; }
std::string trimSpace(std::string_view s) { return std::string(s); }
std::string toLower(std::string_view s) { return std::string(s); }
size_t codePointCount(std::string_view s) { return s.size(); }
std::string padRight(std::string_view s, size_t) { return std::string(s); }
size_t displayWidth(std::string_view s) { return s.size(); }
std::vector<std::string> fields(std::string_view) { return {}; }
IntParse parseInt(std::string_view) { return {}; }
std::optional<double> parseFloat(std::string_view) { return std::nullopt; }
std::string formatFixed1(double) { return {}; }
}  // namespace platform
