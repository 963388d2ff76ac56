#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/http.h"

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

// The Node.js archive's file name for `version` and the processor this
// executable was built for ("node-v22.13.1-linux-x64.tar.xz" on x86-64,
// "node-v22.13.1-linux-arm64.tar.xz" on arm64): the last part of its
// download URL and the name a bundled copy goes by.
std::string nodeArchiveName(std::string_view version);

const Mirrors& defaultMirrors();
const Mirrors& cnMirrors();

// The Node.js archive's address on the other download source, built as
// that source's own set builds it: the official site's for the mainland
// set, the mainland mirror's for every other set.
std::string otherNodeDownloadURL(const Mirrors& m, std::string_view version);

// Probes the npm registry and GitHub, prints its two lines, and picks a set.
// The proxy and certificate variables are read from `env`.
Mirrors DetectNetwork(const platform::Environment& env);

// Whether `url` can be reached within a time limit.
using Probe = std::function<bool(const std::string& url, std::chrono::milliseconds timeout)>;

// DetectNetwork with the probe passed in: it is asked about the npm registry,
// then GitHub, 5 seconds each.
Mirrors DetectNetwork(const Probe& reach);

// Whether `url` answers a HEAD request within `timeout`, with the proxy and
// certificate variables read through `env`. Redirects are followed and the
// final answer decides; a chain that reaches a tenth redirect counts as
// blocked. Any final status below 500 counts: a 403 or a 404 still shows
// that the host can be reached from here, which is all the choice of
// sources needs; a server error or no answer counts as blocked.
bool canReach(const std::string& url, std::chrono::milliseconds timeout,
              const platform::EnvLookup& env);

}  // namespace mirror
