#include "installer/git.h"

#include "platform/files.h"
#include "platform/output.h"
#include "platform/process.h"
#include "ui/colors.h"

namespace installer {

namespace {

struct PackageManager {
  const char* name;
  std::vector<std::string> installArgs;  // what follows the manager's name
};

const PackageManager kManagers[] = {
    {"apt-get", {"install", "-y", "git"}},
    {"yum", {"install", "-y", "git"}},
    {"dnf", {"install", "-y", "git"}},
    {"pacman", {"-S", "--noconfirm", "git"}},
};

}  // namespace

std::vector<PackageCommand> gitInstallCommands(std::string_view manager, bool asRoot,
                                               bool needLists) {
  std::vector<std::vector<std::string>> runs;
  for (const PackageManager& pm : kManagers) {
    if (pm.name != manager) continue;
    // Every fresh Debian or Ubuntu container ships without package lists,
    // and apt-get install then knows of no git at all.
    if (manager == "apt-get" && needLists) runs.push_back({"apt-get", "update"});
    runs.push_back({pm.name});
    runs.back().insert(runs.back().end(), pm.installArgs.begin(), pm.installArgs.end());
  }
  std::vector<PackageCommand> commands;
  for (std::vector<std::string>& run : runs) {
    // Root has the rights already, and a container run as root seldom has
    // sudo at all.
    if (asRoot) {
      std::string name = run.front();
      run.erase(run.begin());
      commands.push_back({std::move(name), std::move(run)});
    } else {
      commands.push_back({"sudo", std::move(run)});
    }
  }
  return commands;
}

bool holdsAptPackageList(const std::vector<std::string>& names) {
  for (std::string_view name : names) {
    size_t at = name.rfind("_Packages");
    if (at == std::string_view::npos) continue;
    std::string_view rest = name.substr(at + 9);
    // apt keeps its lists compressed when told to ("_Packages.lz4").
    if (rest.empty() || (rest.front() == '.' && rest.find('_') == std::string_view::npos))
      return true;
  }
  return false;
}

platform::Error installGitWith(const platform::Environment& env, const std::string& aptListsDir) {
  // The manager on PATH is what can install here. Naming distributions
  // instead would need a table of every derivative (Mint, Rocky, Manjaro,
  // ...) and would still miss some.
  for (const PackageManager& pm : kManagers) {
    if (!platform::lookPath(pm.name, env)) continue;
    bool needLists = false;
    if (std::string_view(pm.name) == "apt-get") {
      // A directory that cannot be read holds no lists this run could use.
      needLists =
          !holdsAptPackageList(platform::listDir(aptListsDir).value_or(std::vector<std::string>{}));
    }
    // The update comes first; its output follows this line on the console.
    if (needLists) platform::printLine(ui::Info("apt 软件包列表为空，先运行 apt-get update"));
    for (const PackageCommand& c :
         gitInstallCommands(pm.name, platform::runningAsRoot(), needLists)) {
      if (platform::Error e = platform::runAttached({c.name, c.args, env})) return e;
    }
    return {};
  }
  return platform::Error::fail("未找到包管理器，请手动安装 git");
}

// The package manager fetches from the sources the machine's administrator
// configured; overriding them with ours could pull a git the distribution
// never built. So the download-source set is taken and left unused.
platform::Error InstallGit(const mirror::Mirrors&, const RunContext& ctx) {
  platform::printLine(ui::Step("安装 Git ..."));
  return installGitWith(ctx.env);
}

}  // namespace installer
