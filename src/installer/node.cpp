#include "installer/node.h"

#include <array>
#include <optional>

#include "download/attempt.h"
#include "download/sources.h"
#include "installer/assets.h"
#include "installer/node_check.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/paths.h"
#include "platform/process.h"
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
                       std::string_view expectedSha256, const platform::Environment& env,
                       const downloader::DownloadOptions& opts) {
  auto actual = downloader::downloadFile(sources, dest, env, opts);
  if (!actual) return actual.error().wrap(std::string(kDownloadFailed));
  if (*actual != expectedSha256) {
    return Error::fail(std::string(kDownloadFailed) + "SHA-256 不匹配 (期望 " +
                       std::string(expectedSha256) + ", 实际 " + *actual + ")");
  }
  return {};
}

// Puts the Node.js archive into `scratch`, a private directory under the
// context's TMPDIR that goes on every way out, an interrupting signal
// included: a copy of the bundle's archive as it was checked (the bundle's
// own file belongs to the distributor and stays), or the download, refused
// unless its SHA-256 is `expectedSha256`.
Error fetchNodeArchive(const mirror::Mirrors& m, const RunContext& ctx, std::string_view version,
                       std::string_view expectedSha256, const std::optional<BundleFile>& bundled,
                       const downloader::DownloadOptions& download, platform::ScratchDir& scratch) {
  const std::string filename = mirror::nodeArchiveName(version);
  if (bundled) {
    printLine(ui::Info("使用本地安装包: " + filename));
    // tar reads a copy of the archive as it was checked: by now the
    // bundle's path may lead to someone else's.
    return copyAsset(*bundled, ctx.tmpDir(), "tavrin-node-", scratch);
  }
  const std::string url = m.NodeDownloadURL(version);
  printLine(ui::Info("下载地址: " + url));
  // A fresh 0700 directory, so nothing planted at a guessable name in a
  // shared temporary directory is ever opened or unpacked.
  if (Error e = scratch.create(ctx.tmpDir(), "tavrin-node-", filename)) {
    // The download announces itself before anything of it can fail; a
    // directory that cannot be made is part of that step and reads so.
    downloader::announceDownload();
    return e.wrap(std::string(kDownloadFailed));
  }
  return downloadVerified({url, mirror::otherNodeDownloadURL(m, version)}, scratch.filePath(),
                          expectedSha256, ctx.env, download);
}

// Where Node.js goes: ~/.local/nodejs, made absolute, since a relative PATH
// entry is refused by every later lookup and an unusable HOME must not leave
// npm unfindable.
std::string nodeInstallDir(const RunContext& ctx) {
  std::string installDir = platform::joinPath({ctx.home(), ".local", "nodejs"});
  if (!installDir.starts_with('/')) installDir = platform::absolutePath(installDir);
  return installDir;
}

// Unpacks `archive` (.tar.xz, or else gzip) over `installDir`, dropping the
// archive's top directory, with tar from the PATH of `env`.
Error unpackNodeArchive(const platform::Environment& env, const std::string& archive,
                        const std::string& installDir) {
  // A failure here shows up as tar's own error below.
  (void)platform::makeDirs(installDir, 0755);

  const std::string mode = archive.ends_with(".tar.xz") ? "-xJf" : "-xzf";
  Error unpacked;
  // The last two arguments: run by root, tar would otherwise give the files
  // the archive's owner (the official archives say uid 1001, whoever that is
  // here) and keep setuid bits and world-writable modes. This way they belong
  // to the user who installs, with modes masked by the umask.
  if (installDir.find('\\') == std::string::npos) {
    unpacked = platform::runAttached({"tar",
                                      {mode, archive, "-C", installDir, "--strip-components=1",
                                       "--no-same-owner", "--no-same-permissions"},
                                      env});
  } else {
    // GNU tar reads backslash escapes in the argument of -C; as the working
    // directory, every tar takes the directory literally.
    unpacked =
        platform::runAttached({"tar",
                               {mode, platform::absolutePath(archive), "-C", ".",
                                "--strip-components=1", "--no-same-owner", "--no-same-permissions"},
                               env,
                               installDir});
  }
  if (unpacked) return unpacked.wrap("解压 Node.js 失败: ");
  return {};
}

// Makes the unpacked Node.js in `installDir` the one later steps and shells
// find: its bin directory for PATH and the start-up line, once its node has
// run and printed `version`.
NodePathEntry publishNodeBin(const RunContext& ctx, const std::string& installDir,
                             std::string_view version) {
  const std::string binDir = platform::joinPath({installDir, "bin"});
  // A node that cannot run (too old a C library, another processor) must
  // not go first on PATH and in the start-up file, where every later shell
  // would find it before a working one.
  if (Error e = checkNodeRuns(platform::joinPath({binDir, "node"}), version, ctx.env))
    return std::unexpected(e);
  PathEntry entry;
  if (binDir.find(':') == std::string::npos) {
    entry = addStartupLine(ctx, binDir);
  } else {
    printLine(ui::Warn(colonWarning("Node.js", binDir)));
  }

  printLine(ui::Info("Node.js 已安装到 " + installDir));
  return entry;
}

}  // namespace

NodePathEntry installNodeWith(const mirror::Mirrors& m, const RunContext& ctx,
                              std::string_view version, std::string_view expectedSha256,
                              const std::optional<BundleFile>& bundled,
                              const downloader::DownloadOptions& download) {
  // About 30 MB fetched and unpacked for a node that cannot start is worth
  // a question to the system first. A machine that cannot say goes on: the
  // run of the unpacked node below settles it.
  if (std::optional<CLibrary> lib = detectLibc(ctx.env)) {
    if (std::string refusal = libcRefusal(*lib); !refusal.empty())
      return std::unexpected(Error::fail(std::move(refusal)));
  }

  platform::ScratchDir scratch;
  if (Error e = fetchNodeArchive(m, ctx, version, expectedSha256, bundled, download, scratch))
    return std::unexpected(e);
  const std::string installDir = nodeInstallDir(ctx);
  if (Error e = unpackNodeArchive(ctx.env, scratch.filePath(), installDir))
    return std::unexpected(e);
  return publishNodeBin(ctx, installDir, version);
}

NodePathEntry InstallNodeJS(const mirror::Mirrors& m, const RunContext& ctx) {
  printLine(ui::Step("安装 Node.js v" + std::string(kNodeVersion) + " ..."));
  BundleLookup bundled = assetPath(ctx.assetsDir, mirror::nodeArchiveName(kNodeVersion));
  if (!bundled.refusal.empty()) printLine(ui::Warn(bundled.refusal));
  return installNodeWith(m, ctx, kNodeVersion, kNodeArchiveSha256, bundled.file);
}

}  // namespace installer
