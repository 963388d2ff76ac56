/*
 * Forks a child, changes its mounts or its user, and only then runs the test body, so the test
 * program itself keeps its own. The tmpfs and read-only helpers are meant for a body already
 * inside the private namespace.
 */
#include "support/mounts.h"

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "support/child.h"

namespace support {
namespace {

// Runs `body` in a child once `prepare` has succeeded there; its exit code,
// 125 when `prepare` failed, -1 when it did not exit.
int preparedChild(const std::function<bool()>& prepare, const std::function<int()>& body) {
  // A body that itself returns 125 looks the same as a failed preparation.
  return exitCode(support::inChild([&] { return prepare() ? body() : 125; }));
}

}  // namespace

bool enterPrivateMounts() {
  // A new namespace starts with copies that may still share mount events with the original, so
  // everything is made private before anything is mounted.
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool becomeUser(unsigned uid) {
  // The user id goes last: once root is given up, the groups can no longer be changed.
  return ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0;
}

int inPrivateMounts(const std::function<int()>& body) {
  return preparedChild(enterPrivateMounts, body);
}

bool mountTmpfs(const std::string& dir, size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool remountReadOnly(const std::string& dir) {
  // A plain bind ignores the read-only flag, so a second call remounts it; binding first limits
  // the change to this directory.
  return ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

int asUser(unsigned uid, const std::function<int()>& body) {
  return preparedChild([uid] { return becomeUser(uid); }, body);
}

}  // namespace support
