#include "installer/node.h"

#include <array>

#include "installer/assets.h"
#include "installer/download.h"
#include "installer/retry.h"
#include "installer/runner.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/scope.h"
#include "ui/colors.h"

namespace installer {

using platform::Error;
using platform::printLine;

namespace {

constexpr std::string_view kDownloadFailed = "下载 Node.js 失败: ";

// The downloaded archive, checked against its published digest. Nothing
// else may reach tar: the archive is code that later runs as the user. The
// pinned digest is also what makes any source of it as good as another.
Error downloadVerified(const std::vector<std::string>& sources, const std::string& dest,
                       std::string_view expectedSha256, const DownloadOptions& opts) {
  auto actual = downloadFromSources(sources, dest, opts);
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
    // A FIFO, a device or a directory in its place is no start-up file to
    // add to: reading one may never end, and it still is the file the
    // shell would try first, so no later candidate is taken instead.
    if (!platform::isRegularFile(profile)) return;
    // Read in chunks: a start-up file of any size costs no more memory.
    // A read failure counts as no line found.
    if (platform::fileContains(profile, line).value_or(false)) return;
    // One write, so a half-added line cannot be left behind; the leading
    // newline keeps it off a last line that has none.
    (void)platform::appendToExisting(profile, "\n" + line + "\n");
    return;
  }
}

Error installNodeArchive(const mirror::Mirrors& m, std::string_view version,
                         std::string_view expectedSha256, const std::string& bundled,
                         const DownloadOptions& download) {
  const std::string filename = nodeArchiveName(version);
  std::string archivePath;
  // The private download directory, and the archive in it, go on every way
  // out, an interrupting signal included. The bundle's archive belongs to
  // the distributor and stays.
  platform::ScratchDir scratch;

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
    if (Error e = scratch.create(tmpRoot, "tavrin-node-", filename)) {
      // The download announces itself before anything of it can fail; a
      // directory that cannot be made is part of that step and reads so.
      announceDownload();
      return e.wrap(std::string(kDownloadFailed));
    }
    archivePath = scratch.filePath();
    if (Error e = downloadVerified({url, mirror::otherNodeDownloadURL(m, version)}, archivePath,
                                   expectedSha256, download))
      return e;
  }

  std::string installDir = platform::joinPath({platform::getEnvOr("HOME"), ".local", "nodejs"});
  // A relative PATH entry is refused by every later lookup, so an unusable
  // HOME must not leave npm unfindable.
  if (!installDir.starts_with('/')) installDir = platform::absolutePath(installDir);
  // A failure here shows up as tar's own error below.
  (void)platform::makeDirs(installDir, 0755);

  const std::string mode = archivePath.ends_with(".tar.xz") ? "-xJf" : "-xzf";
  Error unpacked;
  if (installDir.find('\\') == std::string::npos) {
    unpacked = runCmd("tar", {mode, archivePath, "-C", installDir, "--strip-components=1"});
  } else {
    // GNU tar reads backslash escapes in the argument of -C; as the working
    // directory, every tar takes the directory literally.
    unpacked =
        runCmdIn(installDir, "tar",
                 {mode, platform::absolutePath(archivePath), "-C", ".", "--strip-components=1"});
  }
  if (unpacked) return unpacked.wrap("解压 Node.js 失败: ");

  const std::string binDir = platform::joinPath({installDir, "bin"});
  if (binDir.find(':') == std::string::npos) {
    const std::string currentPath = platform::getEnvOr("PATH");
    (void)platform::setEnv("PATH", binDir + ":" + currentPath);
    addToShellProfile(shellProfileLine(binDir));
  } else {
    // PATH cannot quote ":": the entry would fall apart into pieces, some of
    // them relative, here and in every later shell. Left silent, the user
    // would have a Node.js that no shell finds and no word why.
    printLine(ui::Warn("Node.js 的 bin 目录 " + binDir +
                       " 含有 \":\"（PATH 的分隔符），无法加入 PATH，未修改 PATH 和 shell "
                       "启动文件；请为该目录建立一个路径中不含 \":\" 的符号链接，"
                       "再手动把链接加入 PATH"));
  }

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
