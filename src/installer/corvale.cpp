#include "installer/corvale.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "installer/assets.h"
#include "installer/npm_prefix.h"
#include "platform/output.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/scratch.h"
#include "ui/colors.h"

namespace installer {

using platform::printLine;

platform::Environment npmRegistryEnvironment(platform::Environment env, const mirror::Mirrors& m) {
  if (!m.UseCN) return env;
  return withNpmSetting(std::move(env), "registry", m.NPM);
}

namespace {

// Whether the npm that `env` finds is the one in `unpackedNodeBin`, which
// this run put there for this user.
bool isUnpackedNpm(const platform::Environment& env, std::string_view unpackedNodeBin) {
  if (unpackedNodeBin.empty()) return false;
  auto npm = platform::lookPath("npm", env);
  return npm && platform::dirName(*npm) == unpackedNodeBin;
}

// npm's global prefix for one environment, asked of npm the first time it
// is wanted and remembered, answer or none: an npm that hangs costs its
// time limit once in a run, not once for each question.
class GlobalPrefix {
 public:
  explicit GlobalPrefix(platform::Environment env) : env_(std::move(env)) {}

  const std::optional<std::string>& get() {
    if (!asked_) {
      answer_ = npmGlobalPrefix(env_);
      asked_ = true;
    }
    return answer_;
  }

 private:
  platform::Environment env_;
  bool asked_ = false;
  std::optional<std::string> answer_;
};

}  // namespace

CorvaleBin installCorvaleWith(const mirror::Mirrors& m, const RunContext& ctx,
                              const std::optional<BundleFile>& bundled,
                              std::string_view unpackedNodeBin) {
  std::vector<std::string> args;
  // The context's, with a Node.js installed this run first on PATH: npm and
  // everything it starts see the new Node.js first.
  platform::Environment env = ctx.env;
  // Holds the copy of the bundle's tarball until npm is done with it.
  platform::ScratchDir scratch;
  if (bundled) {
    printLine(ui::Info("使用本地安装包: " + std::string(kCorvaleTarball)));
    // npm reads a copy of the tarball as it was checked: by now the
    // bundle's path may lead to someone else's.
    if (platform::Error e = copyAsset(*bundled, ctx.tmpDir(), "tavrin-corvale-", scratch))
      return std::unexpected(e);
    args = {"install", "-g", scratch.filePath()};
  } else {
    args = {"install", "-g", std::string(kCorvalePackage)};
    if (m.UseCN) {
      args.insert(args.end(), {"--registry", m.NPM});
      printLine(ui::Info("使用国内 npm 镜像: " + m.NPM));
    }
    env = npmRegistryEnvironment(std::move(env), m);
  }

  // A global directory that root owns (a Node.js that root put under /usr
  // or /usr/local) fails with EACCES, and npm's advice, to run it as root,
  // would leave root's files in the user's npm cache. The user's own prefix
  // needs no rights. Root may write anywhere, and the npm this run unpacked
  // has its prefix in the user's home.
  GlobalPrefix globalPrefix(env);
  std::string ownPrefix;
  if (!platform::runningAsRoot() && !isUnpackedNpm(env, unpackedNodeBin)) {
    if (const auto& prefix = globalPrefix.get(); prefix && prefixNeedsAdmin(*prefix)) {
      ownPrefix = userPrefix(ctx.home());
      printLine(ui::Info("npm 全局目录 " + *prefix + " 需要管理员权限，改为安装到 " + ownPrefix));
      env = withNpmSetting(std::move(env), "prefix", ownPrefix);
    }
  }

  if (platform::Error e = platform::runAttached({.name = "npm", .args = args, .env = env}))
    return std::unexpected(e.wrap("npm install 失败: "));
  printLine(ui::Info("Corvale 安装成功"));

  // The setup step looks `corvale` up on the context's PATH: the directory
  // npm put it in must be there, for the user's prefix and for one of their
  // own choosing (a prefix in .npmrc) alike.
  if (!ownPrefix.empty()) return platform::joinPath({ownPrefix, "bin"});
  if (platform::lookPath("corvale", ctx.env)) return "";
  // Installing a package moves no prefix: an answer from before the install
  // still holds.
  if (const auto& prefix = globalPrefix.get()) return platform::joinPath({*prefix, "bin"});
  return "";
}

CorvaleBin InstallCorvale(const mirror::Mirrors& m, const RunContext& ctx,
                          std::string_view unpackedNodeBin) {
  printLine(ui::Step("安装 Corvale ..."));
  BundleLookup bundled = assetPath(ctx.assetsDir, kCorvaleTarball);
  if (!bundled.refusal.empty()) printLine(ui::Warn(bundled.refusal));
  return installCorvaleWith(m, ctx, bundled.file, unpackedNodeBin);
}

}  // namespace installer
