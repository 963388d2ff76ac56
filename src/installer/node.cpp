#include "installer/node.h"

#include <array>
#include <optional>

#include "installer/assets.h"
#include "installer/download.h"
#include "installer/node_check.h"
#include "installer/retry.h"
#include "installer/runner.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/paths.h"
#include "platform/scope.h"
#include "platform/scratch.h"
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

NodePathEntry installNodeArchive(const RunContext& ctx, const mirror::Mirrors& m,
                                 std::string_view version, std::string_view expectedSha256,
                                 const std::optional<BundleFile>& bundled,
                                 const DownloadOptions& download) {
  const std::string filename = nodeArchiveName(version);
  std::string archivePath;
  // The private directory, and the archive downloaded or copied into it, go
  // on every way out, an interrupting signal included. The bundle's archive
  // belongs to the distributor and stays.
  platform::ScratchDir scratch;

  // About 30 MB fetched and unpacked for a node that cannot start is worth
  // a question to the system first. A machine that cannot say goes on: the
  // run of the unpacked node below settles it.
  if (std::optional<CLibrary> lib = detectLibc(ctx.env)) {
    if (std::string refusal = libcRefusal(*lib); !refusal.empty())
      return std::unexpected(Error::fail(std::move(refusal)));
  }

  if (bundled) {
    printLine(ui::Info("使用本地安装包: " + filename));
    // tar reads a copy of the archive as it was checked: by now the
    // bundle's path may lead to someone else's.
    if (Error e = copyAsset(*bundled, ctx.tmpDir(), "tavrin-node-", scratch))
      return std::unexpected(e);
    archivePath = scratch.filePath();
  } else {
    const std::string url = m.NodeDownloadURL(version);
    printLine(ui::Info("下载地址: " + url));
    // A fresh 0700 directory, so nothing planted at a guessable name in a
    // shared temporary directory is ever opened or unpacked.
    if (Error e = scratch.create(ctx.tmpDir(), "tavrin-node-", filename)) {
      // The download announces itself before anything of it can fail; a
      // directory that cannot be made is part of that step and reads so.
      announceDownload();
      return std::unexpected(e.wrap(std::string(kDownloadFailed)));
    }
    archivePath = scratch.filePath();
    DownloadOptions opts = download;
    opts.env = ctx.env;
    if (Error e = downloadVerified({url, mirror::otherNodeDownloadURL(m, version)}, archivePath,
                                   expectedSha256, opts))
      return std::unexpected(e);
  }

  std::string installDir = platform::joinPath({ctx.home(), ".local", "nodejs"});
  // A relative PATH entry is refused by every later lookup, so an unusable
  // HOME must not leave npm unfindable.
  if (!installDir.starts_with('/')) installDir = platform::absolutePath(installDir);
  // A failure here shows up as tar's own error below.
  (void)platform::makeDirs(installDir, 0755);

  const std::string mode = archivePath.ends_with(".tar.xz") ? "-xJf" : "-xzf";
  Error unpacked;
  // The last two arguments: run by root, tar would otherwise give the files
  // the archive's owner (the official archives say uid 1001, whoever that is
  // here) and keep setuid bits and world-writable modes. This way they belong
  // to the user who installs, with modes masked by the umask.
  if (installDir.find('\\') == std::string::npos) {
    unpacked = runCmd(ctx.env, "tar",
                      {mode, archivePath, "-C", installDir, "--strip-components=1",
                       "--no-same-owner", "--no-same-permissions"});
  } else {
    // GNU tar reads backslash escapes in the argument of -C; as the working
    // directory, every tar takes the directory literally.
    unpacked = runCmdIn(ctx.env, installDir, "tar",
                        {mode, platform::absolutePath(archivePath), "-C", ".",
                         "--strip-components=1", "--no-same-owner", "--no-same-permissions"});
  }
  if (unpacked) return std::unexpected(unpacked.wrap("解压 Node.js 失败: "));

  const std::string binDir = platform::joinPath({installDir, "bin"});
  // A node that cannot run (too old a C library, another processor) must
  // not go first on PATH and in the start-up file, where every later shell
  // would find it before a working one.
  if (Error e = checkNodeRuns(platform::joinPath({binDir, "node"}), version, ctx.env))
    return std::unexpected(e);
  PathEntry entry;
  if (binDir.find(':') == std::string::npos) {
    entry.dir = binDir;
    entry.startupLine = addStartupLine(ctx.home(), binDir);
  } else {
    printLine(ui::Warn(colonWarning("Node.js", binDir)));
  }

  printLine(ui::Info("Node.js 已安装到 " + installDir));
  return entry;
}

NodePathEntry installNodeUnix(const RunContext& ctx, const mirror::Mirrors& m,
                              std::string_view version, std::string_view expectedSha256) {
  return installNodeArchive(ctx, m, version, expectedSha256,
                            assetPath(ctx.assetsDir, nodeArchiveName(version)));
}

NodePathEntry InstallNodeJS(const mirror::Mirrors& m, const RunContext& ctx) {
  printLine(ui::Step("安装 Node.js v" + std::string(kNodeVersion) + " ..."));
  return installNodeUnix(ctx, m, kNodeVersion, kNodeArchiveSha256);
}

}  // namespace installer
