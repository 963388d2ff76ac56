#include "platform/ownership.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/scope.h"

namespace platform {

std::optional<DirEntry> inspectEntry(const std::string& dir, const std::string& name) {
  Fd d(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!d.valid()) return std::nullopt;
  Fd e(::openat(d.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!e.valid()) return std::nullopt;
  struct stat ds, es;
  if (::fstat(d.get(), &ds) != 0 || ::fstat(e.get(), &es) != 0) return std::nullopt;
  DirEntry out{{ds.st_uid, ds.st_mode}, {es.st_uid, es.st_mode}, {}};
  if (S_ISLNK(es.st_mode)) {
    char buf[PATH_MAX];
    const std::string path = joinPath({dir, name});
    if (::realpath(path.c_str(), buf) != nullptr) out.linkTarget = buf;
  }
  return out;
}

uid_t effectiveUser() { return ::geteuid(); }

}  // namespace platform
