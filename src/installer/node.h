#pragma once

#include <string>
#include <string_view>

#include "installer/download.h"
#include "mirror/mirror.h"
#include "platform/error.h"

namespace installer {

// The only Node.js version the installer installs, and the published SHA-256
// of its Linux x64 archive. They change together.
inline constexpr std::string_view kNodeVersion = "22.13.1";
inline constexpr std::string_view kNodeArchiveSha256 =
    "0d2a5af33c7deab5555c8309cd3f373446fe1526c1b95833935ab3f019733b3b";

// Installs Node.js 22.13.1 into ~/.local/nodejs and puts it first on PATH.
platform::Error InstallNodeJS(const mirror::Mirrors& m);

// The archive's file name for `version` ("node-v22.13.1-linux-x64.tar.xz").
std::string nodeArchiveName(std::string_view version);

// The work of InstallNodeJS: takes the archive from the offline bundle when
// it holds one, otherwise downloads it and refuses it unless its SHA-256 is
// `expectedSha256` (lower-case hex); then unpacks, extends PATH and the
// shell start-up file. A bin directory holding ":" cannot go on PATH; it is
// left off both with a warning.
platform::Error installNodeUnix(const mirror::Mirrors& m, std::string_view version,
                                std::string_view expectedSha256);

// installNodeUnix with the bundle lookup already done: `bundled` is the
// bundle's copy of the archive, "" when there is none. A download that
// fails on the chosen source is retried, then taken from the other source
// (see downloadFromSources); `download` sets its limits and pauses.
platform::Error installNodeArchive(const mirror::Mirrors& m, std::string_view version,
                                   std::string_view expectedSha256, const std::string& bundled,
                                   const DownloadOptions& download = {});

// export PATH="<binDir>:$PATH", with ", \, $ and ` in binDir escaped by a
// backslash so the line stays what it says inside double quotes.
std::string shellProfileLine(std::string_view binDir);

// Appends `line` to the first existing of ~/.bashrc, ~/.zshrc, ~/.profile
// unless it already holds it; when that first one is not a regular file
// (a FIFO, a device, a directory, or a link to one), nothing is read or
// written anywhere. Never creates a file, never prints, never fails.
void addToShellProfile(const std::string& line);

}  // namespace installer
