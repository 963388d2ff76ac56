#include "mirror/mirror.h"

#include "addresses.h"
#include "platform/output.h"
#include "product.h"
#include "target.h"

namespace mirror {
namespace {

constexpr std::chrono::seconds kProbeTimeout{5};

}  // namespace

std::string nodeArchiveName(std::string_view version) {
  return "node-v" + std::string(version) + "-linux-" + std::string(target::kNodeBuild.nodeArch) +
         ".tar.xz";
}

std::string Mirrors::NodeDownloadURL(std::string_view version) const {
  // Only the mainland set's own root is used. Every other set downloads
  // from the official site, whatever its NodeJS field holds: the mixed set
  // was chosen because the official npm registry answered, which makes the
  // official Node.js site the better guess too.
  std::string root = UseCN ? NodeJS : std::string(addresses::kNodeDist);
  return root + "/v" + std::string(version) + "/" + nodeArchiveName(version);
}

const Mirrors& defaultMirrors() {
  static const Mirrors m{
      .GitHub = "",
      .NPM = std::string(addresses::kNpmRegistry),
      .NodeJS = std::string(addresses::kNodeDist),
      .UseCN = false,
  };
  return m;
}

const Mirrors& cnMirrors() {
  static const Mirrors m{
      .GitHub = std::string(addresses::kGitHubProxyCN),
      .NPM = std::string(addresses::kNpmRegistryCN),
      .NodeJS = std::string(addresses::kNodeDistCN),
      .UseCN = true,
  };
  return m;
}

std::string otherNodeDownloadURL(const Mirrors& m, std::string_view version) {
  return (m.UseCN ? defaultMirrors() : cnMirrors()).NodeDownloadURL(version);
}

Mirrors DetectNetwork(const Probe& reach) {
  // Plain-text tags, not the console's styled status lines: this module
  // sits below the console interface and does not use it. The words read
  // the same; only the colour of the tag differs.
  platform::printLine("[INFO] 检测网络环境...");
  const bool npmOK = reach(std::string(addresses::kNpmRegistry), kProbeTimeout);
  const bool githubOK = reach(std::string(addresses::kGitHubRoot), kProbeTimeout);
  if (npmOK && githubOK) {
    platform::printLine("[INFO] 网络直连正常，使用默认源");
    return defaultMirrors();
  }
  if (npmOK) {
    platform::printLine("[WARN] npm 可达但 GitHub 不可达，GitHub 相关下载使用镜像加速");
    Mirrors m = defaultMirrors();
    m.GitHub = cnMirrors().GitHub;
    return m;
  }
  platform::printLine("[WARN] 检测到网络受限，自动切换国内镜像源");
  return cnMirrors();
}

Mirrors DetectNetwork(const platform::Environment& env) {
  const platform::EnvLookup lookup = env;
  return DetectNetwork([&](const std::string& url, std::chrono::milliseconds timeout) {
    return canReach(url, timeout, lookup);
  });
}

bool canReach(const std::string& url, std::chrono::milliseconds timeout,
              const platform::EnvLookup& env) {
  std::expected<platform::HttpResponse, platform::Error> r = platform::httpRequest({
      .method = platform::HttpMethod::Head,
      .url = url,
      .userAgent = product::userAgent(),
      .timeout = timeout,
      .env = env,
  });
  return r && r->status < 500;
}

}  // namespace mirror
