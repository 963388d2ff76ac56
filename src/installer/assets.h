#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/ownership.h"
#include "platform/scope.h"
#include "platform/scratch.h"

namespace installer {

// The offline bundle's directory: "assets" beside the real executable; ""
// when the executable's path cannot be told.
std::string bundleDir();

// A file of the offline bundle that passed the trust rule, open for
// reading. Its path may lead elsewhere by the time anything runs (whoever
// may write the directory holding `assets` can rename it); `fd` is what
// was checked.
struct BundleFile {
  std::string name;  // its name in the bundle, such as kCorvaleTarball
  std::string path;  // where it was found
  platform::Fd fd;
  // Its size when it was checked, all that a copy of it takes: bytes added
  // later were never checked.
  int64_t size = 0;
};

// What the offline bundle holds under one name.
struct BundleLookup {
  // The file, opened and checked; nullopt when there is none to use.
  std::optional<BundleFile> file;
  // For a file that is there but is not used, the text of the warning the
  // caller prints as a `Warn` line: "忽略离线安装包 <filename>: <reason>";
  // "" otherwise.
  std::string refusal;
};

// The file `filename` of the offline bundle directory `assetsDir`, opened
// once; no file when it is not there or is not to be trusted (or
// `assetsDir` is ""). Prints nothing. A bundle file runs as the user who
// runs the installer, so it is used only when the directory it is in and
// the file itself belong to that user or to root and no one else may write
// to them, the file is a regular file of at most the download bound
// (kMaxDownloadBytes, 256 MiB) and the user may read it; a symbolic link
// counts as its target, which must pass the same test in its own
// directory. Every check is made on the directory and the file as opened,
// and the descriptor returned is of that same file. A file that is there
// but fails counts as absent, with a refusal that says why ("超过 256 MB"
// for a larger one).
BundleLookup assetPath(const std::string& assetsDir, std::string_view filename);

// Why a bundle file with this directory and file may not be used by `user`,
// or "" when it may. `dirLabel` and `fileLabel` start the reason when it is
// about the directory or the file ("目录 assets " + "可被其他用户写入").
std::string bundleDistrust(const platform::FileOwnership& dir, const platform::FileOwnership& file,
                           uid_t user, std::string_view dirLabel, std::string_view fileLabel);

// Copies `file`, as it was opened and exactly `file.size` bytes of it, into
// `scratch`, created here as a fresh private directory under `tmpDir` whose
// name starts with `prefix`, under the file's bundle name: a program handed
// scratch.filePath() reads what was checked, whatever has become of the
// bundle since. Fails with "复制本地安装包失败: " and the reason (no room
// left for the copy, say, or a file cut short since).
platform::Error copyAsset(const BundleFile& file, const std::string& tmpDir,
                          std::string_view prefix, platform::ScratchDir& scratch);

}  // namespace installer
