#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "product_env.h"

// What this executable was built for, and the official Node.js build that
// goes with it. A leaf: every layer may include it.
namespace target {

// The processor this executable was built for, by the id the OS row shows.
// Only the processors a release is built for have one; any other has no row
// in kNodeBuilds, and the static_assert below refuses the build.
#if defined(__x86_64__)
inline constexpr std::string_view kArchId = "amd64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArchId = "arm64";
#else
inline constexpr std::string_view kArchId = "unknown";
#endif

// The official Linux archive of Node.js (installer::kNodeVersion) for one
// processor.
struct NodeBuild {
  std::string_view archId;    // the processor, as kArchId names it
  std::string_view nodeArch;  // its name in the archive's file name ("x64")
  std::string_view sha256;    // the archive's published digest, lower-case hex
};

// One row per processor a release is built for, from src/product.env. The
// digests belong to the version there and change with it.
inline constexpr NodeBuild kNodeBuilds[] = {
    {"amd64", product::env::kNodeArchAmd64, product::env::kNodeSha256Amd64},
    {"arm64", product::env::kNodeArchArm64, product::env::kNodeSha256Arm64},
};

// The index of the row for `archId`, -1 when there is none. (An index
// rather than a pointer: with UBSan's checks g++ will not compare the
// address of a row with nullptr in a constant expression.)
constexpr int nodeBuildIndex(std::string_view archId) {
  for (size_t i = 0; i < std::size(kNodeBuilds); ++i) {
    if (kNodeBuilds[i].archId == archId) return static_cast<int>(i);
  }
  return -1;
}

// A build for a processor without a row would fetch another processor's
// Node.js and install a node that cannot run; it is refused here instead.
static_assert(nodeBuildIndex(kArchId) >= 0,
              "no official Node.js archive is listed for this processor");

// This executable's row.
inline constexpr const NodeBuild& kNodeBuild = kNodeBuilds[nodeBuildIndex(kArchId)];

}  // namespace target
