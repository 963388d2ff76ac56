#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace mirror {

// One download-source set.
struct Mirrors {
  std::string GitHub;
  std::string NPM;
  std::string NodeJS;
  bool UseCN = false;

  // The Node.js archive's download URL for `version` ("22.13.1").
  std::string NodeDownloadURL(std::string_view version) const;
};

const Mirrors& defaultMirrors();
const Mirrors& cnMirrors();

// Probes the npm registry and GitHub, prints its two lines, and picks a set.
Mirrors DetectNetwork();

// Whether a HEAD request for `url` gets an answer below 500 within `timeout`.
bool canReach(const std::string& url, std::chrono::milliseconds timeout);

}  // namespace mirror
