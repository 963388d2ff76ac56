#include "platform/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/lookpath.h"
#include "platform/startup.h"

namespace platform {
namespace {

bool captures(Streams streams) {
  return streams == Streams::Capture || streams == Streams::CaptureAll ||
         streams == Streams::CaptureApart;
}

// posix_spawn's file actions and attributes, destroyed on every way out;
// `rc` keeps the first failure of setting them up.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool haveActions = false;
  bool haveAttr = false;
  int rc = 0;

  SpawnSetup() {
    step(::posix_spawn_file_actions_init(&actions));
    haveActions = rc == 0;
    step(::posix_spawnattr_init(&attr));
    haveAttr = rc == 0;
  }
  ~SpawnSetup() {
    if (haveAttr) ::posix_spawnattr_destroy(&attr);
    if (haveActions) ::posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void step(int result) {
    if (rc == 0) rc = result;
  }
};

// The child's signal dispositions, mask and process group.
void setAttributes(SpawnSetup& setup, Streams streams, const ConsoleChild* console) {
  // Only what we changed goes back to default; every other inherited
  // disposition (a SIGHUP ignored by nohup) and the mask stay as received.
  sigset_t defaults = signalsIgnoredAtStartup();
  short flags = 0;
  if (console != nullptr) {
    ::sigorset(&defaults, &defaults, &console->childDefaults());
    setup.step(::posix_spawnattr_setsigmask(&setup.attr, &console->childMask()));
    flags |= POSIX_SPAWN_SETSIGMASK;
  }
  if (::sigisemptyset(&defaults) == 0) {
    setup.step(::posix_spawnattr_setsigdefault(&setup.attr, &defaults));
    flags |= POSIX_SPAWN_SETSIGDEF;
  }
  if (streams == Streams::CaptureApart) {
    // Set before exec, so nothing the child starts can be outside it.
    setup.step(::posix_spawnattr_setpgroup(&setup.attr, 0));
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  if (flags != 0) setup.step(::posix_spawnattr_setflags(&setup.attr, flags));
}

std::vector<char*> cStrings(const std::string& first, const std::vector<std::string>& rest) {
  std::vector<char*> out;
  out.reserve(rest.size() + 2);
  out.push_back(const_cast<char*>(first.c_str()));
  for (const std::string& s : rest) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::expected<pid_t, Error> spawnChild(const Command& cmd, Streams streams, int captureFd,
                                       const ConsoleChild* console, int errorFd) {
  // The PATH that counts is the one the command will run with.
  std::expected<std::string, Error> path = lookPath(cmd.name, cmd.env.entries());
  if (!path) return std::unexpected(path.error());
  SpawnSetup setup;
  if (setup.rc != 0) return std::unexpected(systemError("fork/exec", *path, setup.rc));
  if (streams != Streams::Interactive) {
    setup.step(
        ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
  }
  if (!cmd.dir.empty()) {
    setup.step(::posix_spawn_file_actions_addchdir_np(&setup.actions, cmd.dir.c_str()));
  }
  if (captures(streams)) {
    // The pipe is close-on-exec; dup2 onto 1 gives the child a plain copy.
    setup.step(::posix_spawn_file_actions_adddup2(&setup.actions, captureFd, STDOUT_FILENO));
    if (streams == Streams::CaptureAll) {
      setup.step(::posix_spawn_file_actions_adddup2(&setup.actions, captureFd, STDERR_FILENO));
    } else if (streams == Streams::CaptureApart) {
      setup.step(::posix_spawn_file_actions_adddup2(&setup.actions, errorFd, STDERR_FILENO));
    } else {
      setup.step(::posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null",
                                                    O_WRONLY, 0));
    }
  }
  setAttributes(setup, streams, console);

  std::vector<char*> argv = cStrings(cmd.name, cmd.args);
  std::vector<char*> envp;
  for (const std::string& e : cmd.env.entries()) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = setup.rc;
  // posix_spawn, not posix_spawnp: the lookup above already used the PATH
  // that counts, and the exact file found is the one to start.
  if (rc == 0) {
    rc = ::posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  }
  if (rc != 0) return std::unexpected(systemError("fork/exec", *path, rc));
  return pid;
}

std::expected<ExitStatus, Error> waitChild(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return std::unexpected(systemError("wait", "", errno));
  }
  return decodeWaitStatus(st);
}

}  // namespace platform
