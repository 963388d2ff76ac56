#include "platform/lookpath.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/env.h"

namespace platform {
namespace {

Error notFound(std::string_view name) {
  return Error::fail("exec: \"" + std::string(name) + "\": executable file not found in $PATH");
}

Error foundRelative(std::string_view name) {
  return Error::fail("exec: \"" + std::string(name) +
                     "\": cannot run executable found relative to current directory");
}

// A non-directory file that the user may execute, judged with the effective
// ids the way exec itself judges.
bool isExecutableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (::eaccess(path.c_str(), X_OK) == 0) return true;
  // Some container sandboxes refuse the access check itself; the mode bits
  // are the best answer left there.
  if (errno == ENOSYS || errno == EPERM) return (st.st_mode & 0111) != 0;
  return false;
}

}  // namespace

std::expected<std::string, Error> lookPath(std::string_view name,
                                           const std::optional<std::string>& pathList) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  if (!pathList || pathList->empty()) return std::unexpected(notFound(name));
  std::string_view rest = *pathList;
  while (true) {
    size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    std::string dir = entry.empty() ? std::string(".") : std::string(entry);
    std::string candidate = dir;
    if (candidate.back() != '/') candidate.push_back('/');
    candidate.append(name);
    if (isExecutableFile(candidate)) {
      // What runs would depend on where the installer was started; refusing
      // (rather than searching on) tells the user why the command is not run.
      if (dir.front() != '/') return std::unexpected(foundRelative(name));
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::unexpected(notFound(name));
}

std::expected<std::string, Error> lookPath(std::string_view name, const Environment& env) {
  return lookPath(name, envValue(env, "PATH"));
}

}  // namespace platform
