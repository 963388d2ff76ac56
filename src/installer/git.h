#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "installer/context.h"
#include "mirror/mirror.h"
#include "platform/env.h"
#include "platform/error.h"

namespace installer {

// Where apt-get keeps the package lists it downloaded.
inline constexpr std::string_view kAptListsDir = "/var/lib/apt/lists";

// Installs git with the first package manager found on the context's PATH,
// run with the context's environment, through sudo unless the installer
// runs as root. `m` is taken like every step's and not used.
platform::Error InstallGit(const mirror::Mirrors& m, const RunContext& ctx);

// One command of the git installation: a bare name and its arguments.
struct PackageCommand {
  std::string name;
  std::vector<std::string> args;

  bool operator==(const PackageCommand&) const = default;
};

// The commands that install git with `manager` (the bare name of apt-get,
// yum, dnf or pacman): the manager itself when `asRoot`, otherwise through
// sudo; for apt-get, `apt-get update` first when `needLists`.
std::vector<PackageCommand> gitInstallCommands(std::string_view manager, bool asRoot,
                                               bool needLists);

// Whether a listing of apt's list directory holds a package list: a name
// ending in "_Packages", or in "_Packages." and a compression suffix.
bool holdsAptPackageList(const std::vector<std::string>& names);

// The work of InstallGit, with its inputs given: the first of apt-get, yum,
// dnf, pacman found on the PATH of `env` installs git, run with `env`; no
// retry with the next one. apt-get updates its lists first when
// `aptListsDir` holds none.
platform::Error installGitWith(const platform::Environment& env,
                               const std::string& aptListsDir = std::string(kAptListsDir));

}  // namespace installer
