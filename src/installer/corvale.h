#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "installer/assets.h"
#include "installer/context.h"
#include "mirror/mirror.h"
#include "platform/env.h"
#include "platform/error.h"
#include "product_env.h"

namespace installer {

// The package tarball the offline bundle may hold, and the registry package.
inline constexpr std::string_view kCorvaleTarball = product::env::kCorvaleTarball;
inline constexpr std::string_view kCorvalePackage = "@anthropic/corvale@latest";

// What the package step leaves for the rest of the run: the directory npm
// put the `corvale` command in, for the caller to put first on PATH. When
// the step chose the user's own prefix, its bin always, so the command just
// installed comes before any older one; otherwise the bin of npm's global
// prefix when the context's PATH does not lead to a `corvale` yet, and ""
// when it does or when npm cannot say where its prefix is.
using CorvaleBin = std::expected<std::string, platform::Error>;

// Installs the assistant package globally with the npm found on the
// context's PATH, which runs with the context's environment (and so finds
// the node that came with it). `unpackedNodeBin` is the bin directory of a
// Node.js this run installed, "" when none. When the installer does not run
// as root and npm is not that one, a global directory the user may not
// write is replaced by the user's own prefix, ~/.local, with a line that
// says so. A bundle tarball that is there but refused is named in a `Warn`
// line after the Step line, and the registry is used.
CorvaleBin InstallCorvale(const mirror::Mirrors& m, const RunContext& ctx,
                          std::string_view unpackedNodeBin);

// The work of InstallCorvale after its Step line, with its inputs given:
// `bundled` is the bundle's tarball, nullopt when there is none. npm gets a
// copy of it, made as it was checked, in a private directory under the
// context's TMPDIR and named as in the bundle; the copy goes when the call
// ends.
CorvaleBin installCorvaleWith(const mirror::Mirrors& m, const RunContext& ctx,
                              const std::optional<BundleFile>& bundled,
                              std::string_view unpackedNodeBin = "");

// npm's environment for a registry install: `env` unchanged, or with the
// mainland set every npm_config_registry entry (in any letter case, as npm
// reads it) replaced by the mirror's, placed last.
platform::Environment npmRegistryEnvironment(platform::Environment env, const mirror::Mirrors& m);

}  // namespace installer
