#include "installer/corvale.h"

#include <vector>

#include "installer/assets.h"
#include "platform/output.h"
#include "platform/process.h"
#include "platform/scratch.h"
#include "platform/text.h"
#include "ui/colors.h"

namespace installer {

using platform::printLine;

namespace {

constexpr std::string_view kRegistryVar = "npm_config_registry";

// Whether a NAME=value entry names npm's registry setting; npm matches its
// npm_config_ variables without regard to letter case.
bool isRegistryEntry(std::string_view entry) {
  if (entry.size() <= kRegistryVar.size() || entry[kRegistryVar.size()] != '=') return false;
  return platform::lowerAscii(entry.substr(0, kRegistryVar.size())) == kRegistryVar;
}

}  // namespace

platform::Environment npmRegistryEnvironment(platform::Environment env, const mirror::Mirrors& m) {
  if (!m.UseCN) return env;
  std::erase_if(env, [](const std::string& e) { return isRegistryEntry(e); });
  env.push_back(std::string(kRegistryVar) + "=" + m.NPM);
  return env;
}

platform::Error installCorvaleFrom(const RunContext& ctx, const mirror::Mirrors& m,
                                   const std::optional<BundleFile>& bundled) {
  platform::Command npm{.name = "npm"};
  // The context's, with a Node.js installed this run first on PATH: npm and
  // everything it starts see the new Node.js first.
  platform::Environment env = ctx.env;
  // Holds the copy of the bundle's tarball until npm is done with it.
  platform::ScratchDir scratch;
  if (bundled) {
    printLine(ui::Info("使用本地安装包: " + std::string(kCorvaleTarball)));
    // npm reads a copy of the tarball as it was checked: by now the
    // bundle's path may lead to someone else's.
    if (platform::Error e = copyAsset(*bundled, ctx.tmpDir(), "tavrin-corvale-", scratch)) return e;
    npm.args = {"install", "-g", scratch.filePath()};
    npm.env = std::move(env);
  } else {
    npm.args = {"install", "-g", std::string(kCorvalePackage)};
    if (m.UseCN) {
      npm.args.insert(npm.args.end(), {"--registry", m.NPM});
      printLine(ui::Info("使用国内 npm 镜像: " + m.NPM));
    }
    npm.env = npmRegistryEnvironment(std::move(env), m);
  }
  if (platform::Error e = platform::runAttached(npm)) return e.wrap("npm install 失败: ");
  printLine(ui::Info("Corvale 安装成功"));
  return {};
}

platform::Error InstallCorvale(const mirror::Mirrors& m, const RunContext& ctx) {
  printLine(ui::Step("安装 Corvale ..."));
  return installCorvaleFrom(ctx, m, assetPath(ctx.assetsDir, kCorvaleTarball));
}

}  // namespace installer
