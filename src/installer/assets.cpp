#include "installer/assets.h"

#include <sys/stat.h>

#include <utility>

#include "download/attempt.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace installer {
namespace {

// Whose files a user may run: their own and root's, whom they trust anyway.
// Group and others must not be able to change them, whoever the group is.
std::string untrusted(const platform::FileOwnership& f, uid_t user, std::string_view label) {
  if (f.owner != user && f.owner != 0) {
    return std::string(label) + "属于其他用户 (uid " + std::to_string(f.owner) + ")";
  }
  if ((f.mode & (S_IWGRP | S_IWOTH)) != 0) return std::string(label) + "可被其他用户写入";
  return {};
}

}  // namespace

std::string bundleDistrust(const platform::FileOwnership& dir, const platform::FileOwnership& file,
                           uid_t user, std::string_view dirLabel, std::string_view fileLabel) {
  if (std::string why = untrusted(dir, user, dirLabel); !why.empty()) return why;
  if (!S_ISREG(file.mode)) return std::string(fileLabel) + "不是普通文件";
  return untrusted(file, user, fileLabel);
}

std::string bundleDir() {
  std::expected<std::string, platform::Error> exe = platform::executablePath();
  if (!exe) return {};
  return platform::joinPath({platform::dirName(*exe), "assets"});
}

BundleLookup assetPath(const std::string& assetsDir, std::string_view filename) {
  if (assetsDir.empty()) return {};
  const std::string path = platform::joinPath({assetsDir, filename});
  const std::string dir = platform::dirName(path);
  const std::string name = path.substr(path.rfind('/') + 1);
  std::optional<platform::DirEntry> entry = platform::inspectEntry(dir, name);
  if (!entry) return {};

  const uid_t user = platform::effectiveUser();
  const std::string dirLabel = "目录 " + (dir == assetsDir ? std::string("assets") : dir) + " ";
  std::string why;
  std::string fileLabel;
  // What is read: the entry, or the target a link leads to.
  std::optional<platform::DirEntry> reached;
  if (!S_ISLNK(entry->entry.mode)) {
    why = bundleDistrust(entry->dir, entry->entry, user, dirLabel, "");
    reached = std::move(entry);
  } else {
    // A link that leads nowhere is a missing file, as before.
    if (entry->linkTarget.empty()) return {};
    const std::string& target = entry->linkTarget;
    const std::string targetDir = platform::dirName(target);
    reached = platform::inspectEntry(targetDir, target.substr(target.rfind('/') + 1));
    if (!reached) return {};
    // The link's own directory decides who could swap the link.
    why = untrusted(entry->dir, user, dirLabel);
    fileLabel = "链接目标 " + target + " ";
    if (why.empty()) {
      why = bundleDistrust(reached->dir, reached->entry, user,
                           "链接目标所在目录 " + targetDir + " ", fileLabel);
    }
  }
  if (why.empty()) {
    // Trusted but unreadable (root's, mode 0600) would only fail later, in
    // tar or npm.
    std::expected<platform::Fd, platform::Error> fd = platform::openForReading(*reached);
    std::optional<int64_t> size;
    if (fd) {
      if (std::expected<int64_t, platform::Error> s = platform::fileSize(*fd, path)) size = *s;
    }
    if (!size) {
      why = fileLabel + "无法读取";
    } else if (*size > downloader::kMaxDownloadBytes) {
      // What no download would be let bring is no archive or package of
      // ours, and its copy would fill the (often memory-backed) TMPDIR.
      why = fileLabel + "超过 " + std::to_string(downloader::kMaxDownloadBytes >> 20) + " MB";
    } else {
      return {.file = BundleFile{name, path, std::move(*fd), *size}};
    }
  }
  return {.refusal = "忽略离线安装包 " + std::string(filename) + ": " + why};
}

platform::Error copyAsset(const BundleFile& file, const std::string& tmpDir,
                          std::string_view prefix, platform::ScratchDir& scratch) {
  constexpr std::string_view kFailed = "复制本地安装包失败: ";
  if (platform::Error e = scratch.create(tmpDir, prefix, file.name))
    return e.wrap(std::string(kFailed));
  return platform::copyToNewFile(file.fd, file.path, file.size, scratch.filePath())
      .wrap(std::string(kFailed));
}

}  // namespace installer
