#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/scope.h"

namespace platform {

// Who owns a file and its mode bits (type included), as fstat gives them.
struct FileOwnership {
  uid_t owner = 0;
  mode_t mode = 0;
};

// One entry of a directory, described from descriptors opened on the
// directory and on the entry (O_PATH: nothing is read, a FIFO or a device
// is never opened for I/O), so the two descriptions belong to the objects
// that were actually reached, not to whatever a path names a moment later.
struct DirEntry {
  FileOwnership dir;    // the directory, after following links to it
  FileOwnership entry;  // the entry itself; a symbolic link is not followed
  // For a symbolic link: the absolute path it finally leads to, followed
  // from the directory as opened, or "" when it leads nowhere.
  std::string linkTarget;
  // The entry described above, held (O_PATH), so what is later read is what
  // was described, whatever its name leads to by then.
  Fd handle;
};

// Describes `name` inside the directory `dir`; nullopt when either is
// missing or cannot be looked at.
std::optional<DirEntry> inspectEntry(const std::string& dir, const std::string& name);

// Opens for reading the very file `entry` holds, renamed or replaced since
// or not. Only a regular file is opened; anything else is refused (EINVAL)
// without being opened. A file this process may not read gives the
// system's reason (EACCES).
std::expected<Fd, Error> openForReading(const DirEntry& entry);

// The effective user id of this process.
uid_t effectiveUser();

}  // namespace platform
