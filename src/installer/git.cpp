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

// Git comes from the distribution's own package sources, so the chosen
// download-source set plays no part.
platform::Error InstallGit(const mirror::Mirrors&) {
  platform::printLine(ui::Step("安装 Git ..."));
  return installGitLinux();
}

}  // namespace installer
