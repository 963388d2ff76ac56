#pragma once

#include <string>
#include <string_view>

#include "installer/download.h"
#include "mirror/mirror.h"
#include "platform/error.h"
#include "product_env.h"
#include "target.h"

namespace installer {

// The only Node.js version the installer installs, and the published SHA-256
// of its Linux archive for the processor this executable was built for. Both
// come from src/product.env, where the digests sit beside the version.
inline constexpr std::string_view kNodeVersion = product::env::kNodeVersion;
inline constexpr std::string_view kNodeArchiveSha256 = target::kNodeBuild.sha256;

// Installs Node.js 22.13.1 into ~/.local/nodejs and puts it first on PATH.
platform::Error InstallNodeJS(const mirror::Mirrors& m);

// The archive's file name for `version` (mirror::nodeArchiveName).
std::string nodeArchiveName(std::string_view version);

// The work of InstallNodeJS: refuses a machine whose C library the official
// build cannot run on; takes the archive from the offline bundle when it
// holds one, otherwise downloads it and refuses it unless its SHA-256 is
// `expectedSha256` (lower-case hex); unpacks it and refuses a node that does
// not run and print its version; then extends PATH and the shell start-up
// file. A bin directory holding ":" cannot go on PATH; it is left off both
// with a warning, and so is a start-up line that could not be written.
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

// What became of the start-up line.
struct ProfileResult {
  enum class Kind {
    Added,         // appended to `path`
    AlreadyThere,  // `path` holds it already
    NoFile,        // none of the candidates exists
    NotAFile,      // the first one at `path` is no regular file
    WriteFailed,   // appending to `path` failed; `reason` says why
  };
  Kind kind = Kind::NoFile;
  std::string path;
  std::string reason;
};

// Appends `line` to the first existing of .bashrc, .zshrc, .profile in the
// directory HOME names (taken as it is: an empty or unset HOME means the
// current directory, and a relative one is read from there) unless it
// already holds it; when that first one is not a regular file (a FIFO, a
// device, a directory, or a link to one), nothing is read or written
// anywhere. The line is added whole or not at all. Never creates a file,
// never prints.
ProfileResult addToShellProfile(const std::string& line);

// The text of the warning for a result that leaves `line` out of every
// start-up file, holding `line` itself for the user to add by hand; "" when
// the line is in place.
std::string profileWarning(const ProfileResult& result, const std::string& line);

}  // namespace installer
