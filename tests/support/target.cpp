/*
 * Holds the expected archive values for two processors and picks between them in two ways: by the
 * architecture this test program was compiled for, or by the machine field of the installer's ELF
 * header.
 */
#include "support/target.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>

#include "support/harness.h"

namespace support {
namespace {

// Built on first use: tests take these values to initialise their own
// namespace-scope constants.
const TargetValues& amd64() {
  static const TargetValues values{
      .osRow = "Linux/amd64",
      .nodeArchive = "node-v22.13.1-linux-x64.tar.xz",
      .nodeTop = "node-v22.13.1-linux-x64",
      .nodeSha256 = "0d2a5af33c7deab5555c8309cd3f373446fe1526c1b95833935ab3f019733b3b",
  };
  return values;
}

const TargetValues& arm64() {
  static const TargetValues values{
      .osRow = "Linux/arm64",
      .nodeArchive = "node-v22.13.1-linux-arm64.tar.xz",
      .nodeTop = "node-v22.13.1-linux-arm64",
      .nodeSha256 = "0a237c413ccbab920640438bf6e1a32edb19845bdc21f0e1cd5b91545ce1c126",
  };
  return values;
}

}  // namespace

const TargetValues& buildTarget() {
#if defined(__aarch64__)
  return arm64();
#else
  return amd64();
#endif
}

const TargetValues& installerTarget() {
  // The lambda runs once, on the first call, so the file is read, and a wrong machine type
  // reported, a single time.
  static const TargetValues& values = []() -> const TargetValues& {
    const std::string head = readFile(installerPath()).substr(0, sizeof(Elf64_Ehdr));
    Elf64_Ehdr ehdr{};
    // A file shorter than the header leaves `ehdr` zeroed, which matches neither machine and so
    // records a failure; the amd64 values are still returned.
    if (head.size() == sizeof ehdr) std::memcpy(&ehdr, head.data(), sizeof ehdr);
    if (ehdr.e_machine == EM_AARCH64) return arm64();
    if (ehdr.e_machine != EM_X86_64)
      ADD_FAILURE() << installerPath() << ": not an x86-64 or arm64 ELF file";
    return amd64();
  }();
  return values;
}

}  // namespace support
