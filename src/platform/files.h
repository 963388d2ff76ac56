#pragma once

// Reading, writing and removing files and directories.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/scope.h"

namespace platform {

// Whether stat(2) succeeds on the path, following symbolic links.
bool pathExists(const std::string& path);

// Whether the path is a regular file, following symbolic links.
bool isRegularFile(const std::string& path);

// Whether both paths lead to one existing object (device and inode,
// following links).
bool sameFile(const std::string& a, const std::string& b);

// Whether this process may make entries at `path`: in that directory when
// it exists, otherwise in the nearest existing directory above it, where
// `mkdir -p` would begin. Write and search permission for the effective
// user and groups; anything in the way that is not a directory (or cannot
// be looked into) counts as no.
bool canCreateBelow(const std::string& path);

// A regular file read whole, with the identity (device, inode) of the file
// it came from, so a file reached through several links can be told apart.
struct RegularFile {
  dev_t device = 0;
  ino_t inode = 0;
  std::string content;
};

// Reads the regular file at `path` (following links) when it holds at most
// `maxBytes`. Anything else (a FIFO, opened without waiting for a writer; a
// device; a directory; a larger file, or one that grows past the bound while
// it is read) is an error, and memory never exceeds the bound.
std::expected<RegularFile, Error> readRegularFile(const std::string& path, size_t maxBytes);

// Whether the regular file at `path` holds `needle` anywhere as an exact
// byte sequence. Reads it in chunks of `chunkSize` bytes, so memory stays
// the same whatever its size. Anything but a regular file (a FIFO, a device,
// a directory, or a link to one) is refused without being read, and without
// waiting for a writer.
std::expected<bool, Error> fileContains(const std::string& path, std::string_view needle,
                                        size_t chunkSize = 65536);

// Opens an existing regular file for appending (never creates it) and adds
// `data` whole or not at all: one write, and when that falls short (a full
// disk) the file is cut back to its size before, after one more write has
// told why. Anything else at `path` (a FIFO, a device, a directory, or a
// link to one) is refused without waiting or writing.
Error appendToExisting(const std::string& path, std::string_view data);

// appendToExisting, except that a missing file is created first with
// `mode` before the umask (never through a link: one that leads nowhere is
// an error); a file made here that cannot take `data` whole is removed
// again.
Error appendCreating(const std::string& path, std::string_view data, mode_t mode = 0644);

// The names in a directory, "." and ".." left out, in no particular order.
std::expected<std::vector<std::string>, Error> listDir(const std::string& path);

// Creates or truncates a file for reading and writing with `mode` before the
// umask. Refuses to follow a symbolic link at `path` when `noFollow` is set.
std::expected<Fd, Error> createTruncate(const std::string& path, mode_t mode = 0666,
                                        bool noFollow = false);

// The size of the open file `fd` now; `name` names it in the error.
std::expected<int64_t, Error> fileSize(const Fd& fd, std::string_view name);

// Copies the first `size` bytes of the regular file open as `from`, from
// its start (its own offset is neither used nor moved), into `dest`, a file
// it creates with mode 0600 (never an existing file, nor through a link), in
// chunks of `chunkSize` bytes: memory stays the same whatever the size.
// Whatever the source holds past `size` is left out; a source that ends
// before it fails ("read <fromName>: No data available"). `fromName` names
// the source in a read error. On failure `dest` is removed and the error
// tells why ("write <dest>: No space left on device").
Error copyToNewFile(const Fd& from, std::string_view fromName, int64_t size,
                    const std::string& dest, size_t chunkSize = 65536);

// Writes all of `data` at byte `offset` of the open file `fd`, whatever its
// position; `name` names the file in the error.
Error writeAllAt(int fd, std::string_view data, int64_t offset, std::string_view name);

// Reads up to `size` bytes at byte `offset` of the open file `fd` into
// `buf` (resized to what was read: less only at the file's end).
Error readAt(int fd, int64_t offset, size_t size, std::string& buf, std::string_view name);

// Creates a directory and all missing parents with `mode` before the umask.
Error makeDirs(const std::string& path, mode_t mode = 0755);

// Removes a directory tree without following symbolic links inside it.
void removeTree(const std::string& path);

}  // namespace platform
