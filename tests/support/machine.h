#pragma once

// A made-up machine for end-to-end runs of the built installer: fake outside
// programs on PATH, a temp HOME and TMPDIR, probes sent to a closed loopback
// proxy.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/harness.h"

namespace support {

// df and free scripts that report enough room: 51 GB free, 7953 MB of memory.
extern const std::string kDfOK;
extern const std::string kFreeOK;

// The network lines of a run on the machine: every probe meets the closed
// proxy, so the mainland set is chosen.
extern const std::string kNetworkCN;

// Every outside program the installer looks for: df and free as above, node
// v22.13.1, git 2.39.5, recording npm, corvale, sudo and apt-get, and the
// real tar and xz.
class Machine {
 public:
  Machine();

  std::string home() const { return env.at("HOME"); }

  // Runs the installer (or `program`) with `input` piped to it, with apt's
  // lists as `aptLists` says.
  RunResult run(std::optional<std::string> input = std::nullopt,
                const std::string& program = installerPath());

  // Takes one of the fake programs away.
  void remove(const std::string& tool);

  TempDir root;
  FakeTools tools;
  std::map<std::string, std::string> env;
  // What /var/lib/apt/lists holds for the run (see RunOptions::aptLists):
  // one package list by default, so apt-get is not told to update first.
  std::optional<std::vector<std::string>> aptLists =
      std::vector<std::string>{"local_dists_stable_main_binary-amd64_Packages"};
};

}  // namespace support
