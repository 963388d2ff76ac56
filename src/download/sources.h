#pragma once

#include <expected>
#include <string>
#include <vector>

#include "download/attempt.h"
#include "platform/error.h"

namespace downloader {

// Downloads one file into `dest` from the first of `sources` (addresses of
// the same file), with a progress line, and returns the SHA-256 of what it
// wrote (64 lower-case hexadecimal digits), computed in the file's order as
// the bytes go by. `env` is the whole environment the download reads its
// proxy and certificate variables in (none of the process's own): the
// run's, for the installer.
//
// After each failed attempt nextStep decides: a retry comes after its
// pause (one per entry of opts.retryWaits; none, and an attempt is all
// there is) and a warning line that gives
// the reason; what has arrived is kept, and the next attempt asks only for
// the rest. The next source is tried the same way from the beginning,
// after a warning line that names it. A failure that would end the same
// anywhere ends the download at once. The error is the last attempt's.
std::expected<std::string, platform::Error> downloadFile(const std::vector<std::string>& sources,
                                                         const std::string& dest,
                                                         const platform::Environment& env,
                                                         const DownloadOptions& opts = {});

}  // namespace downloader
