#include "platform/account.h"

#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace platform {

std::string passwdLoginShell() {
  struct passwd entry;
  struct passwd* found = nullptr;
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  // ERANGE: an entry larger than the system's hint (long GECOS fields).
  while (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == ERANGE &&
         buf.size() < (size_t{1} << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (found == nullptr || found->pw_shell == nullptr) return "";
  return found->pw_shell;
}

}  // namespace platform
