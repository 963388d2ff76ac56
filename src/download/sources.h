#pragma once

#include <expected>
#include <string>
#include <vector>

#include "download/attempt.h"
#include "platform/error.h"

namespace downloader {

// Downloads one file into `dest` from the first of `sources` (addresses of
// the same file), with a progress line, and returns the SHA-256 of what it
// wrote.
//
// After each failed attempt nextStep decides: a retry comes after its
// pause (one per entry of opts.retryWaits) and a warning line that gives
// the reason; what has arrived is kept, and the next attempt asks only for
// the rest. The next source is tried the same way from the beginning,
// after a warning line that names it. A failure that would end the same
// anywhere ends the download at once. The error is the last attempt's.
std::expected<std::string, platform::Error> downloadFromSources(
    const std::vector<std::string>& sources, const std::string& dest,
    const DownloadOptions& opts = {});

}  // namespace downloader
