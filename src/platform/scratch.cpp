#include "platform/scratch.h"

#include <errno.h>
#include <stdlib.h>

#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/paths.h"

namespace platform {

std::expected<std::string, Error> makeTempDir(const std::string& parent, std::string_view prefix) {
  std::string tmpl = joinPath({parent, std::string(prefix) + "XXXXXX"});
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return std::unexpected(systemError("mkdtemp", tmpl, errno));
  return std::string(buf.data());
}

Error ScratchDir::create(const std::string& parent, std::string_view prefix,
                         std::string_view fileName) {
  if (!path_.empty()) return Error::fail("mkdtemp: " + path_ + " already made");
  InterruptsBlocked blocked;
  std::expected<std::string, Error> dir = makeTempDir(parent, prefix);
  if (!dir) return dir.error();
  std::string file = joinPath({*dir, fileName});
  // A directory the handler does not know about could be left behind.
  if (!onInterruptRemove(file, *dir)) {
    removeTree(*dir);
    return Error::fail("mkdtemp " + *dir + ": another scratch directory is in use");
  }
  path_ = *dir;
  filePath_ = std::move(file);
  return {};
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  InterruptsBlocked blocked;
  removeTree(path_);
  dropRemoval();
}

}  // namespace platform
