#pragma once

#include <expected>
#include <string>

#include "platform/error.h"

namespace platform {

// The SHA-256 digest of a file's whole content as 64 lower-case hexadecimal
// digits. A file that cannot be opened or read gives the file-system error.
std::expected<std::string, Error> sha256File(const std::string& path);

}  // namespace platform
