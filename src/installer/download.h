#pragma once

#include <string>

#include "platform/error.h"

namespace installer {

// Downloads `url` into `dest` with a progress line.
platform::Error downloadFile(const std::string& url, const std::string& dest);

}  // namespace installer
