#pragma once

// Node.js-shaped archives, made by the real tar and xz, and a loopback
// server that hands one out as every download source would.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "installer/assets.h"
#include "mirror/mirror.h"
#include "support/servers.h"
#include "support/target.h"

namespace support {

struct ArchiveFile {
  std::string path;  // below the top-level directory
  std::string content;
  mode_t mode = 0755;
};

// What goes into an archive: one top-level directory holding bin/node,
// bin/npm and any further files.
struct NodeArchive {
  std::string top = buildTarget().nodeTop;
  std::string node = "#!/bin/sh\necho v22.13.1\n";  // bin/node's bytes
  std::string npm = "#!/bin/sh\necho npm\n";        // bin/npm's bytes
  std::vector<ArchiveFile> more;
};

// Packs `archive` into the .tar.xz `dest`, the files laid out below `stage`
// first. Failing to pack fails the test. Returns `dest`.
std::string makeNodeArchive(const std::string& dest, const std::string& stage,
                            const NodeArchive& archive = {});

// The bundle file at `path`, opened and checked as the installer opens its
// bundle's files; nullopt for "". A file the checks refuse fails the test.
std::optional<installer::BundleFile> openBundled(const std::string& path);

// A copy of the installer under test at `app`/tavrin-installer with an empty
// assets/ directory beside it, where a bundle goes; the copy's path.
std::string copyInstaller(const std::string& app);

// A loopback HTTP server answering every GET with one body and status, and
// counting the requests.
class ArchiveServer {
 public:
  // A body of `bytes` bytes made as it is sent, never held whole.
  struct Generated {
    size_t bytes;
  };

  explicit ArchiveServer(std::string body, int status = 200);
  explicit ArchiveServer(Generated body);

  // Download sources all leading here; only the mainland set downloads
  // from its own NodeJS root.
  mirror::Mirrors mirrors() const;
  // The same sources for a server whose url("") is `base`.
  static mirror::Mirrors mirrorsAt(const std::string& base);
  std::string url(std::string_view path) const { return local_.url(path); }
  int requests() const { return requests_; }
  // The body's SHA-256 in hex.
  std::string digest() const;

 private:
  std::string body_;
  int status_ = 200;
  size_t generated_ = 0;
  std::atomic<int> requests_{0};
  LocalServer local_;  // last: stopped before the fields its handler reads
};

}  // namespace support
