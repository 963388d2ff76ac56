#include "platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/paths.h"

namespace platform {

bool pathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

namespace {

// Opens a regular file, never blocking in open(2) on a FIFO without a peer;
// anything else is refused. `st`, when given, receives its status.
std::expected<Fd, Error> openRegular(const std::string& path, int flags,
                                     struct stat* st = nullptr) {
  Fd fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(systemError("open", path, errno));
  struct stat own;
  if (st == nullptr) st = &own;
  if (::fstat(fd.get(), st) != 0) return std::unexpected(systemError("stat", path, errno));
  if (!S_ISREG(st->st_mode)) return std::unexpected(systemError("open", path, EINVAL));
  return fd;
}

}  // namespace

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool canCreateBelow(const std::string& path) {
  std::string dir = cleanPath(path);
  while (true) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) {
      // The effective ids, as the kernel checks them when the entry is made.
      return S_ISDIR(st.st_mode) &&
             ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    }
    // Only a missing directory is made on the way down; anything else in
    // the way (a file, a directory we may not search) stops it.
    if (errno != ENOENT) return false;
    std::string up = dirName(dir);
    if (up == dir) return false;
    dir = std::move(up);
  }
}

std::expected<RegularFile, Error> readRegularFile(const std::string& path, size_t maxBytes) {
  struct stat st;
  std::expected<Fd, Error> fd = openRegular(path, O_RDONLY, &st);
  if (!fd) return std::unexpected(fd.error());
  if (static_cast<uint64_t>(st.st_size) > maxBytes)
    return std::unexpected(systemError("read", path, EFBIG));
  RegularFile file{st.st_dev, st.st_ino, {}};
  file.content.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(systemError("read", path, errno));
    if (n == 0) return file;
    // The file may have grown since fstat.
    if (file.content.size() + static_cast<size_t>(n) > maxBytes)
      return std::unexpected(systemError("read", path, EFBIG));
    file.content.append(buf, static_cast<size_t>(n));
  }
}

std::expected<bool, Error> fileContains(const std::string& path, std::string_view needle,
                                        size_t chunkSize) {
  std::expected<Fd, Error> fd = openRegular(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  if (needle.empty()) return true;
  chunkSize = std::max<size_t>(chunkSize, 1);
  // The window holds the last needle.size() - 1 bytes seen before the new
  // chunk, so a match that straddles two chunks is found too.
  const size_t keep = needle.size() - 1;
  std::string window;
  window.reserve(keep + chunkSize);
  for (;;) {
    const size_t old = window.size();
    window.resize(old + chunkSize);
    ssize_t n = ::read(fd->get(), window.data() + old, chunkSize);
    if (n < 0) {
      window.resize(old);
      if (errno == EINTR) continue;
      return std::unexpected(systemError("read", path, errno));
    }
    window.resize(old + static_cast<size_t>(n));
    if (n == 0) return false;
    if (window.find(needle) != std::string::npos) return true;
    if (window.size() > keep) window.erase(0, window.size() - keep);
  }
}

namespace {

// Appends `data` to the open regular file `fd`, whose size was `before`,
// whole or not at all.
Error appendWhole(const Fd& fd, off_t before, const std::string& path, std::string_view data) {
  ssize_t n = 0;
  do {
    n = ::write(fd.get(), data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(data.size())) return {};
  int err = errno;
  if (n >= 0) {
    // A short write (a full disk, a file size limit): the next write of the
    // rest fails with the reason, which is the one worth reporting.
    data.remove_prefix(static_cast<size_t>(n));
    ssize_t rest = ::write(fd.get(), data.data(), data.size());
    if (rest == static_cast<ssize_t>(data.size())) return {};
    err = rest < 0 ? errno : ENOSPC;
  }
  // Half a line in a start-up file is worse than none: the shell reads it
  // at every start. Cut the file back to what it held before.
  (void)::ftruncate(fd.get(), before);
  return systemError("write", path, err);
}

}  // namespace

Error appendToExisting(const std::string& path, std::string_view data) {
  struct stat st;
  std::expected<Fd, Error> fd = openRegular(path, O_WRONLY | O_APPEND, &st);
  if (!fd) return fd.error();
  return appendWhole(*fd, st.st_size, path, data);
}

Error appendCreating(const std::string& path, std::string_view data, mode_t mode) {
  // O_EXCL tells a file made here from one that was there: only the first
  // is removed again when it cannot be filled.
  Fd made(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!made.valid()) {
    if (errno != EEXIST) return systemError("open", path, errno);
    return appendToExisting(path, data);
  }
  Error e = appendWhole(made, 0, path, data);
  if (e) ::unlink(path.c_str());
  return e;
}

std::expected<std::vector<std::string>, Error> listDir(const std::string& path) {
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, Closer> dir(::opendir(path.c_str()));
  if (!dir) return std::unexpected(systemError("open", path, errno));
  std::vector<std::string> names;
  for (errno = 0; const dirent* entry = ::readdir(dir.get()); errno = 0) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return std::unexpected(systemError("read", path, errno));
  return names;
}

std::expected<Fd, Error> createTruncate(const std::string& path, mode_t mode, bool noFollow) {
  int flags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
  if (noFollow) flags |= O_NOFOLLOW;
  Fd fd(::open(path.c_str(), flags, mode));
  if (!fd.valid()) return std::unexpected(systemError("open", path, errno));
  return fd;
}

std::expected<int64_t, Error> fileSize(const Fd& fd, std::string_view name) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(systemError("stat", name, errno));
  return static_cast<int64_t>(st.st_size);
}

Error copyToNewFile(const Fd& from, std::string_view fromName, int64_t size,
                    const std::string& dest, size_t chunkSize) {
  Fd to(::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!to.valid()) return systemError("open", dest, errno);
  Error e;
  std::string chunk;
  for (int64_t offset = 0; !e && offset < size; offset += static_cast<int64_t>(chunk.size())) {
    const size_t want = static_cast<size_t>(
        std::min(size - offset, static_cast<int64_t>(std::max<size_t>(chunkSize, 1))));
    e = readAt(from.get(), offset, want, chunk, fromName);
    if (e) break;
    if (chunk.empty()) {
      e = systemError("read", fromName, ENODATA);
      break;
    }
    e = writeAllAt(to.get(), chunk, offset, dest);
  }
  // Some file systems report a failed write only when the file is closed.
  if (!e && ::close(to.release()) != 0) e = systemError("write", dest, errno);
  if (e) {
    to.reset();
    ::unlink(dest.c_str());
  }
  return e;
}

Error makeDirs(const std::string& path, mode_t mode) {
  std::string clean = cleanPath(path);
  struct stat st;
  if (::stat(clean.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return systemError("mkdir", clean, ENOTDIR);
  }
  std::string parent = dirName(clean);
  if (parent != clean) {
    if (Error e = makeDirs(parent, mode)) return e;
  }
  if (::mkdir(clean.c_str(), mode) == 0) return {};
  int err = errno;
  // EEXIST is fine only when a directory appeared meanwhile; a dangling
  // symbolic link also gives EEXIST and is no directory.
  if (err == EEXIST && ::stat(clean.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return systemError("mkdir", clean, err);
}

Error writeAllAt(int fd, std::string_view data, int64_t offset, std::string_view name) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("write", name, errno);
    }
    // A write that takes nothing would never end; there is no room.
    if (n == 0) return systemError("write", name, ENOSPC);
    data.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return {};
}

Error readAt(int fd, int64_t offset, size_t size, std::string& buf, std::string_view name) {
  buf.resize(size);
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, buf.data() + got, size - got,
                        static_cast<off_t>(offset + static_cast<int64_t>(got)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("read", name, errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  buf.resize(got);
  return {};
}

namespace {
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}
}  // namespace

void removeTree(const std::string& path) {
  ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace platform
