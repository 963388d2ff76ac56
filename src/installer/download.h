#pragma once

#include <chrono>
#include <string>

#include "platform/error.h"
#include "platform/http.h"

namespace installer {

// Downloads `url` into `dest` with a progress line.
platform::Error downloadFile(const std::string& url, const std::string& dest);

// What the plain downloadFile fixes, open to tests.
struct DownloadOptions {
  // The download fails when no byte arrives for this long.
  std::chrono::milliseconds stallLimit = std::chrono::seconds(120);
  // Proxy and certificate variables; the process's environment when empty.
  platform::EnvLookup env;
};

platform::Error downloadFile(const std::string& url, const std::string& dest,
                             const DownloadOptions& opts);

}  // namespace installer
