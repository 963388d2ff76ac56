#include "platform/ownership.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform {

std::optional<DirEntry> inspectEntry(const std::string& dir, const std::string& name) {
  Fd d(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!d.valid()) return std::nullopt;
  Fd e(::openat(d.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!e.valid()) return std::nullopt;
  struct stat ds, es;
  if (::fstat(d.get(), &ds) != 0 || ::fstat(e.get(), &es) != 0) return std::nullopt;
  DirEntry out{{ds.st_uid, ds.st_mode}, {es.st_uid, es.st_mode}, {}, {}};
  if (S_ISLNK(es.st_mode)) {
    // Followed from the directory held open, not from its path, which may
    // lead to another directory by now.
    Fd target(::openat(d.get(), name.c_str(), O_PATH | O_CLOEXEC));
    char buf[PATH_MAX];
    const std::string held = "/proc/self/fd/" + std::to_string(target.get());
    ssize_t n = target.valid() ? ::readlink(held.c_str(), buf, sizeof buf) : -1;
    if (n > 0 && static_cast<size_t>(n) < sizeof buf)
      out.linkTarget.assign(buf, static_cast<size_t>(n));
  }
  out.handle = std::move(e);
  return out;
}

std::expected<Fd, Error> openForReading(const DirEntry& entry) {
  struct stat st;
  if (::fstat(entry.handle.get(), &st) != 0) return std::unexpected(systemError("stat", "", errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(systemError("open", "", EINVAL));
  // An O_PATH descriptor cannot be read; its entry under /proc/self/fd
  // opens the object it holds, not whatever its old name leads to now, with
  // the permission checks of an ordinary open.
  const std::string held = "/proc/self/fd/" + std::to_string(entry.handle.get());
  Fd fd(::open(held.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(systemError("open", "", errno));
  return fd;
}

uid_t effectiveUser() { return ::geteuid(); }

}  // namespace platform
