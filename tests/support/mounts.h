#pragma once

// Mounts that only a test sees: a forked child in a mount namespace of its
// own, where a full disk or a read-only file system can be made for real.
// Needs root.

#include <functional>
#include <string>

namespace support {

// Runs `body` in a forked child inside a private mount namespace; a
// watchdog ends it after 60 seconds. Its exit status: what `body` returned,
// 125 when the namespace could not be made, -1 when it did not exit.
int inPrivateMounts(const std::function<int()>& body);

// Puts the calling process into a mount namespace of its own, where no
// mount propagates back. System calls only, so a freshly forked child of a
// threaded test may call it.
bool enterPrivateMounts();

// Makes the calling process user and group `uid` with no supplementary
// groups; system calls only, as above.
bool becomeUser(unsigned uid);

// Inside inPrivateMounts: an empty tmpfs of at most `bytes` over `dir`.
bool mountTmpfs(const std::string& dir, size_t bytes);

// Inside inPrivateMounts: `dir` again, read-only.
bool remountReadOnly(const std::string& dir);

// Runs `body` in a forked child with user and group id `uid` and no
// supplementary groups; its exit status as above.
int asUser(unsigned uid, const std::function<int()>& body);

}  // namespace support
