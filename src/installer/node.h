#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "download/attempt.h"
#include "installer/assets.h"
#include "installer/context.h"
#include "installer/profile.h"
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

// What the Node.js step leaves for the rest of the run: its bin directory
// for PATH (see PathEntry).
using NodePathEntry = std::expected<PathEntry, platform::Error>;

// Installs Node.js kNodeVersion into ~/.local/nodejs, HOME and the bundle as
// `ctx` names them; a bundle archive that is there but refused is named in
// a `Warn` line after the Step line, and the archive is downloaded. PATH is
// the caller's to extend: `ctx` stays as it is, and so does the process's
// environment.
NodePathEntry InstallNodeJS(const mirror::Mirrors& m, const RunContext& ctx);

// The work of InstallNodeJS, with its inputs given: `bundled` is the
// offline bundle's archive, nullopt when there is none. Refuses a machine
// whose C library the official build cannot run on; takes the bundle's
// archive (copied, as it was checked, into a private directory under the
// context's TMPDIR), otherwise downloads it into such a directory and
// refuses it unless its SHA-256 is `expectedSha256` (lower-case hex);
// unpacks the archive into ~/.local/nodejs and refuses a node that does not
// run and print its version; then adds the start-up lines (see
// addStartupLine). A bin directory holding ":" cannot go on PATH; it is
// left out of the start-up files with a warning and "" is returned, and a
// first-existing start-up file that could not take its line gets a warning
// too. A download that fails on the chosen source is
// retried, then taken from the other source (see downloader::downloadFile);
// `download` sets its limits and pauses, and the download reads its proxy
// and certificate variables from `ctx`.
NodePathEntry installNodeWith(const mirror::Mirrors& m, const RunContext& ctx,
                              std::string_view version, std::string_view expectedSha256,
                              const std::optional<BundleFile>& bundled,
                              const downloader::DownloadOptions& download = {});

}  // namespace installer
