/*
 * Sets up a directory of fake programs whose versions and figures are fixed, and an environment
 * whose PATH points there. Tests may change env, tools or aptLists between construction and run,
 * since run passes on their current values.
 */
#include "support/machine.h"

#include <unistd.h>

#include <utility>

namespace support {

// The text is a printf format inside a shell script, so %% prints one percent sign and \\n reaches
// printf as \n.
const std::string kDfOK =
    "printf 'Filesystem 1G-blocks Used Available Use%% Mounted on\\n"
    "/dev/sda1 100G 49G 51G 50%% /\\n'\n";
const std::string kFreeOK =
    "printf '               total        used        free\\n"
    "Mem:            7953        1234        5678\\n"
    "Swap:              0           0           0\\n'\n";

const std::string kNetworkCN =
    "[INFO] 检测网络环境...\n"
    "[WARN] 检测到网络受限，自动切换国内镜像源\n";

// root must stay declared before tools, because members are initialised in declaration order and
// tools uses its path.
Machine::Machine() : tools(root / "bin") {
  env = hermeticEnv(root.path(), tools.dir());
  tools.add("df", kDfOK);
  tools.add("free", kFreeOK);
  tools.add("node", "echo v22.13.1\n");
  tools.add("git", "echo 'git version 2.39.5'\n");
  tools.addRecorder("npm");
  tools.addRecorder("corvale");
  tools.addRecorder("sudo");
  tools.addRecorder("apt-get");
  // tar -J runs xz through PATH.
  for (const std::string real : {"/bin/tar", "/usr/bin/xz"}) {
    std::string name = real.substr(real.rfind('/') + 1);
    (void)::symlink(real.c_str(), (tools.dir() + "/" + name).c_str());
  }
}

RunResult Machine::run(std::optional<std::string> input, const std::string& program) {
  return support::run(program, {.env = env, .input = std::move(input), .aptLists = aptLists});
}

void Machine::remove(const std::string& tool) { tools.remove(tool); }

}  // namespace support
