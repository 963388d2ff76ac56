#include "installer/git.h"

#include <string>
#include <vector>

#include "installer/runner.h"
#include "platform/output.h"
#include "platform/process.h"
#include "ui/colors.h"

namespace installer {

namespace {

struct PackageManager {
  const char* name;
  std::vector<std::string> sudoArgs;  // what follows "sudo"
};

}  // namespace

platform::Error installGitLinux() {
  // Only what PATH holds decides; the distribution is not looked at.
  const PackageManager managers[] = {
      {"apt-get", {"apt-get", "install", "-y", "git"}},
      {"yum", {"yum", "install", "-y", "git"}},
      {"dnf", {"dnf", "install", "-y", "git"}},
      {"pacman", {"pacman", "-S", "--noconfirm", "git"}},
  };
  for (const PackageManager& pm : managers) {
    if (platform::lookPath(pm.name)) return runCmd("sudo", pm.sudoArgs);
  }
  return platform::Error::fail("未找到包管理器，请手动安装 git");
}

// The package manager fetches from the sources the machine's administrator
// configured; overriding them with ours could pull a git the distribution
// never built. So the download-source set is taken and left unused.
platform::Error InstallGit(const mirror::Mirrors&) {
  platform::printLine(ui::Step("安装 Git ..."));
  return installGitLinux();
}

}  // namespace installer
