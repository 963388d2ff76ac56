#include "installer/node.h"

#include <array>

#include "installer/assets.h"
#include "installer/download.h"
#include "installer/runner.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/scope.h"
#include "platform/sha256.h"
#include "ui/colors.h"

namespace installer {

using platform::Error;
using platform::printLine;

namespace {

constexpr std::string_view kDownloadFailed = "下载 Node.js 失败: ";

// The downloaded archive, checked against its published digest. Nothing
// else may reach tar: the archive is code that later runs as the user.
Error downloadVerified(const std::string& url, const std::string& dest,
                       std::string_view expectedSha256) {
  if (Error e = downloadFile(url, dest)) return e.wrap(std::string(kDownloadFailed));
  auto actual = platform::sha256File(dest);
  if (!actual) return actual.error().wrap(std::string(kDownloadFailed));
  if (*actual != expectedSha256) {
    return Error::fail(std::string(kDownloadFailed) + "SHA-256 不匹配 (期望 " +
                       std::string(expectedSha256) + ", 实际 " + *actual + ")");
  }
  return {};
}

}  // namespace

std::string nodeArchiveName(std::string_view version) { return mirror::nodeArchiveName(version); }

std::string shellProfileLine(std::string_view binDir) {
  std::string line = "export PATH=\"";
  for (char c : binDir) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') line.push_back('\\');
    line.push_back(c);
  }
  line += ":$PATH\"";
  return line;
}

void addToShellProfile(const std::string& line) {
  // HOME is taken as it is, even empty or relative: the start-up files are
  // looked for where the shell of this user would read them from.
  const std::string home = platform::getEnvOr("HOME");
  for (std::string_view name : {".bashrc", ".zshrc", ".profile"}) {
    const std::string profile = platform::joinPath({home, name});
    if (!platform::pathExists(profile)) continue;
    const std::string content = platform::readFile(profile).value_or("");
    if (content.find(line) != std::string::npos) return;
    // One write, so a half-added line cannot be left behind; the leading
    // newline keeps it off a last line that has none.
    (void)platform::appendToExisting(profile, "\n" + line + "\n");
    return;
  }
}

Error installNodeArchive(const mirror::Mirrors& m, std::string_view version,
                         std::string_view expectedSha256, const std::string& bundled) {
  const std::string filename = nodeArchiveName(version);
  std::string archivePath;
  std::string tempDir;
  // Removes the private download directory, and the archive in it, on every
  // way out. The bundle's archive belongs to the distributor and stays.
  platform::Defer cleanup([&tempDir] {
    if (!tempDir.empty()) platform::removeTree(tempDir);
  });

  if (!bundled.empty()) {
    printLine(ui::Info("使用本地安装包: " + filename));
    archivePath = bundled;
  } else {
    const std::string url = m.NodeDownloadURL(version);
    printLine(ui::Info("下载地址: " + url));
    std::string tmpRoot = platform::getEnvOr("TMPDIR");
    if (tmpRoot.empty()) tmpRoot = "/tmp";
    // A fresh 0700 directory, so nothing planted at a guessable name in a
    // shared temporary directory is ever opened or unpacked.
    auto dir = platform::makeTempDir(tmpRoot, "tavrin-node-");
    if (!dir) return dir.error().wrap(std::string(kDownloadFailed));
    tempDir = *dir;
    archivePath = platform::joinPath({tempDir, filename});
    if (Error e = downloadVerified(url, archivePath, expectedSha256)) return e;
  }

  std::string installDir = platform::joinPath({platform::getEnvOr("HOME"), ".local", "nodejs"});
  // A relative PATH entry is refused by every later lookup, so an unusable
  // HOME must not leave npm unfindable.
  if (!installDir.starts_with('/')) installDir = platform::absolutePath(installDir);
  // A failure here shows up as tar's own error below.
  (void)platform::makeDirs(installDir, 0755);

  const std::string mode = archivePath.ends_with(".tar.xz") ? "-xJf" : "-xzf";
  if (Error e = runCmd("tar", {mode, archivePath, "-C", installDir, "--strip-components=1"})) {
    return e.wrap("解压 Node.js 失败: ");
  }

  const std::string binDir = platform::joinPath({installDir, "bin"});
  const std::string currentPath = platform::getEnvOr("PATH");
  (void)platform::setEnv("PATH", binDir + ":" + currentPath);

  addToShellProfile(shellProfileLine(binDir));

  printLine(ui::Info("Node.js 已安装到 " + installDir));
  return {};
}

Error installNodeUnix(const mirror::Mirrors& m, std::string_view version,
                      std::string_view expectedSha256) {
  return installNodeArchive(m, version, expectedSha256, assetPath(nodeArchiveName(version)));
}

Error InstallNodeJS(const mirror::Mirrors& m) {
  printLine(ui::Step("安装 Node.js v" + std::string(kNodeVersion) + " ..."));
  return installNodeUnix(m, kNodeVersion, kNodeArchiveSha256);
}

}  // namespace installer
